#!/bin/sh
# The CI workflow is valid YAML by yamllint's strict rules, valid against the
# forge's workflow schema (action-validator, which scripts/test installs into
# build/ci-tools), and runs only commands that the README documents.
set -eu
source_dir="$1"
validator="$2/node_modules/.bin/action-validator"
workflow="$source_dir/.github/workflows/ci.yml"
command -v yamllint >/dev/null || { echo "yamllint not found" >&2; exit 77; }
yamllint --strict "$workflow"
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
PY
[ -x "$validator" ] || { echo "action-validator not installed (scripts/test installs it)" >&2; exit 77; }
"$validator" "$workflow"
