#!/bin/sh
# A build in the source tree itself (cmake . && cmake --build .) changes no
# file of the tree: configured, built, cleaned, built again and installed
# in a copy of the tree, every file of the copy keeps its bytes.
set -eu
source_dir="$1"
scratch="$2"
rm -rf "$scratch"
tree="$scratch/tree"
mkdir -p "$tree"
cd "$source_dir"
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
    git ls-files -z --cached --others --exclude-standard |
        xargs -0 sh -c 'for name; do [ -e "$name" ] && printf "%s\0" "$name"; done' sh |
        tar --null -T - -cf - | tar -xf - -C "$tree"
else
    tar --exclude=./build -cf - . | tar -xf - -C "$tree"
fi
cd "$tree"
find . -type f -print0 | sort -z | xargs -0 sha256sum >"$scratch/sources.sha256"

log="$scratch/build.log"
if ! (cmake . -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
    cmake --build . && cmake --build . --target clean && cmake --build . &&
    DESTDIR="$scratch/root" cmake --install . &&
    cmake . -DBUILD_TESTING=ON) >"$log" 2>&1; then
    cat "$log" >&2
    echo "the in-source build failed" >&2
    exit 1
fi
if ! sha256sum --check --quiet "$scratch/sources.sha256" >"$scratch/changed" 2>&1; then
    echo "the in-source build changed files of the tree:" >&2
    cat "$scratch/changed" >&2
    exit 1
fi
rm -rf "$scratch"
