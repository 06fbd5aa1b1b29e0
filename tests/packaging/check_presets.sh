#!/bin/sh
# CMakePresets.json parses and offers the project's builds.
set -eu
cd "$1"
listed="$(cmake --list-presets=configure)"
for preset in native windows mingw msvc i386 sanitize fuzz; do
    echo "$listed" | grep -q "^  \"$preset\"" || { echo "no configure preset $preset" >&2; exit 1; }
done
