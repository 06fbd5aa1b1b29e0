#!/bin/sh
# Runs clang-tidy with the project's .clang-tidy on every file under src/
# that the build compiles, as compile_commands.json tells.
set -eu
source_dir="$1"
build_dir="$2"
command -v clang-tidy >/dev/null || { echo "clang-tidy not found" >&2; exit 77; }
python3 - "$source_dir" "$build_dir/compile_commands.json" <<'PY' >"$build_dir/tidy-files.txt"
import json, os, sys
src = os.path.join(os.path.realpath(sys.argv[1]), "src") + os.sep
files = {os.path.realpath(os.path.join(e["directory"], e["file"]))
         for e in json.load(open(sys.argv[2]))}
print("\n".join(sorted(f for f in files if f.startswith(src))))
PY
[ -s "$build_dir/tidy-files.txt" ] || { echo "no file of src/ in the build" >&2; exit 1; }
# clang-tidy counts on standard error the warnings it did not show; keep
# its output for a failure only.
# One name a line: a clone's path may hold blanks.
if ! xargs -d '\n' -P "$(nproc)" -n 1 clang-tidy --quiet -p "$build_dir" \
    <"$build_dir/tidy-files.txt" >"$build_dir/tidy.log" 2>&1; then
    grep -v 'warnings generated\.$' "$build_dir/tidy.log" >&2
    exit 1
fi
