#!/bin/sh
# The CI workflow is valid YAML by yamllint's strict rules, valid against the
# forge's workflow schema (action-validator, which scripts/test installs into
# build/ci-tools), runs only commands that the README documents, pins every
# action to a commit and installs git before a container's checkout.
set -eu
source_dir="$1"
validator="$2/node_modules/.bin/action-validator"
workflow="$source_dir/.github/workflows/ci.yml"
command -v yamllint >/dev/null || { echo "yamllint not found" >&2; exit 77; }
yamllint --strict -c "$source_dir/.yamllint" "$workflow"
python3 - "$workflow" "$source_dir/README.md" <<'PY'
import re, sys
import yaml
workflow = yaml.safe_load(open(sys.argv[1]))
readme = open(sys.argv[2]).read()
# What the README shows as code: inline spans and the lines of its blocks,
# without a trailing comment.
documented = set(re.findall(r"`([^`\n]+)`", re.sub(r"```.*?```", "", readme, flags=re.S)))
for block in re.findall(r"```[a-z]*\n(.*?)```", readme, flags=re.S):
    documented.update(line.split(" #")[0].strip() for line in block.splitlines())
undocumented = [step["run"] for job in workflow["jobs"].values() for step in job["steps"]
                if "run" in step and step["run"].strip() not in documented]
if undocumented:
    sys.exit("commands of the workflow the README does not document: %s" % undocumented)
# Every action pinned to a full commit, its release named beside it.
text = open(sys.argv[1]).read()
unpinned = [use for use in re.findall(r"^\s*(?:- )?uses: *(.*)$", text, re.M)
            if not re.fullmatch(r"[\w.-]+/[\w.-]+@[0-9a-f]{40} +# v[0-9][\w.]*", use)]
if unpinned:
    sys.exit("actions not pinned to a commit with its version: %s" % unpinned)
# A job in a container gets git before its checkout, so that it builds from a
# clone (the Debian image has none).
for name, job in workflow["jobs"].items():
    if "container" not in job:
        continue
    steps = [step.get("uses", "") + step.get("run", "") for step in job["steps"]]
    checkout = next(k for k, step in enumerate(steps) if step.startswith("actions/checkout@"))
    if not any(re.search(r"apt-get install .*\bgit\b", step) for step in steps[:checkout]):
        sys.exit("job %s checks out without git" % name)
PY
[ -x "$validator" ] || { echo "action-validator not installed (scripts/test installs it)" >&2; exit 77; }
"$validator" "$workflow"
