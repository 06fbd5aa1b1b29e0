#!/bin/sh
# CMakePresets.json parses and offers the project's builds, each with
# warnings as errors.
set -eu
cd "$1"
listed="$(cmake --list-presets=configure)"
for preset in native windows mingw msvc i386 sanitize fuzz; do
    echo "$listed" | grep -q "^  \"$preset\"" || { echo "no configure preset $preset" >&2; exit 1; }
done
# Every preset builds with warnings as errors, itself or through the one it
# inherits.
python3 - CMakePresets.json <<'PY'
import json, sys
presets = {p["name"]: p for p in json.load(open(sys.argv[1]))["configurePresets"]}
def werror(preset):
    if "PIPEPAIR_WERROR" in preset.get("cacheVariables", {}):
        return preset["cacheVariables"]["PIPEPAIR_WERROR"] == "ON"
    inherits = preset.get("inherits", [])
    if isinstance(inherits, str):
        inherits = [inherits]
    return any(werror(presets[name]) for name in inherits)
lax = [name for name, preset in presets.items() if not werror(preset)]
if lax:
    sys.exit("presets without PIPEPAIR_WERROR: %s" % lax)
PY
