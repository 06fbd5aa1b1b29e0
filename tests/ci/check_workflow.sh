#!/bin/sh
# Checks the forge's workflows, CI and release: valid YAML by yamllint's
# strict rules and valid against the forge's workflow schema
# (action-validator, which scripts/test installs into build/ci-tools), so
# that a broken workflow fails here and not on the forge. Every command a
# step runs must appear as code in CONTRIBUTING.md, so that a contributor can
# run what CI runs by hand. Every action is pinned to a commit, so that a
# moved tag cannot change what runs; a container job installs git before its
# checkout, so that it builds from a clone. The release runs on version tags
# alone, builds the packages as scripts/package does, runs every test and
# publishes the packages with their SHA256SUMS only after both, with the
# tag's section of NEWS.md as the release's notes. A container job lets git
# read its checkout, which belongs to another user than the container's.
set -eu
source_dir="$1"
validator="$2/node_modules/.bin/action-validator"
ci="$source_dir/.github/workflows/ci.yml"
release="$source_dir/.github/workflows/release.yml"
[ -f "$release" ] || { echo "no release workflow: $release" >&2; exit 1; }
command -v yamllint >/dev/null || { echo "yamllint not found" >&2; exit 77; }
yamllint --strict -c "$source_dir/.yamllint" "$ci" "$release"
python3 - "$source_dir/CONTRIBUTING.md" "$ci" "$release" <<'PY'
import re, sys
import yaml
contributing = open(sys.argv[1]).read()
# What CONTRIBUTING.md shows as code: inline spans and the lines of its
# blocks, without a trailing comment.
documented = set(re.findall(r"`([^`\n]+)`", re.sub(r"```.*?```", "", contributing, flags=re.S)))
for block in re.findall(r"```[a-z]*\n(.*?)```", contributing, flags=re.S):
    documented.update(line.split(" #")[0].strip() for line in block.splitlines())

for path in sys.argv[2:]:
    workflow = yaml.safe_load(open(path))
    undocumented = [step["run"] for job in workflow["jobs"].values() for step in job["steps"]
                    if "run" in step and step["run"].strip() not in documented]
    if undocumented:
        sys.exit("%s: commands CONTRIBUTING.md does not document: %s" % (path, undocumented))
    # Every action pinned to a full commit, its release named beside it.
    text = open(path).read()
    unpinned = [use for use in re.findall(r"^\s*(?:- )?uses: *(.*)$", text, re.M)
                if not re.fullmatch(r"[\w.-]+/[\w.-]+@[0-9a-f]{40} +# v[0-9][\w.]*", use)]
    if unpinned:
        sys.exit("%s: actions not pinned to a commit with its version: %s" % (path, unpinned))
    # A job in a container gets git before its checkout, so that it builds
    # from a clone (the Debian image has none).
    for name, job in workflow["jobs"].items():
        if "container" not in job:
            continue
        steps = [step.get("uses", "") + step.get("run", "") for step in job["steps"]]
        checkout = next(k for k, step in enumerate(steps) if step.startswith("actions/checkout@"))
        if not any(re.search(r"apt-get install .*\bgit\b", step) for step in steps[:checkout]):
            sys.exit("%s: job %s checks out without git" % (path, name))
        # The container's root does not own the workspace: git reads the
        # clone only when told to, before anything that asks it.
        safe = 'git config --global --add safe.directory "$GITHUB_WORKSPACE"'
        if steps[checkout + 1:checkout + 2] != [safe]:
            sys.exit("%s: job %s does not let git read its checkout right after it" % (path, name))

# The release: started by a version tag and nothing else; in one job, the
# packages as scripts/package makes them and the whole test command before
# anything is published, and what is published is what scripts/package
# wrote, SHA256SUMS included.
release = yaml.safe_load(open(sys.argv[3]))
if release["on"] != {"push": {"tags": ["v[0-9]*"]}}:
    sys.exit("the release runs on more than version tags: %s" % release["on"])
if release.get("permissions") != {"contents": "write"}:
    sys.exit("the release asks for more or less than writing the repository's contents")
(job,) = release["jobs"].values()
runs = [step.get("run", "").strip() for step in job["steps"]]
publish = [k for k, run in enumerate(runs) if run.startswith("gh release create ")]
if len(publish) != 1 or "build/packages/*" not in runs[publish[0]].split():
    sys.exit("the release does not publish build/packages/* in one step")
for needed in ("scripts/package", ".ci/run"):
    if needed not in runs[:publish[0]]:
        sys.exit("the release publishes without running %s first" % needed)
# Its notes are the tag's own section of NEWS.md, not the whole file.
notes = re.search(r'--notes-file (\S+)', runs[publish[0]])
made = 'scripts/release-notes "${GITHUB_REF_NAME#v}" >%s' % (notes.group(1) if notes else "")
if not notes or made not in runs[:publish[0]]:
    sys.exit("the release's notes are not the tag's section of NEWS.md (%s)" % made)
PY
[ -x "$validator" ] || { echo "action-validator not installed (scripts/test installs it)" >&2; exit 77; }
"$validator" "$ci"
"$validator" "$release"
