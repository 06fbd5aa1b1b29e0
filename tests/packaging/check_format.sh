#!/bin/sh
# Fails when a C++ file under src/, tests/ or bench/ differs from what
# clang-format makes of it with the project's .clang-format.
set -eu
cd "$1"
command -v clang-format >/dev/null || { echo "clang-format not found" >&2; exit 77; }
find src tests bench -name '*.cpp' -o -name '*.h' 2>/dev/null | sort |
    xargs clang-format --dry-run -Werror
