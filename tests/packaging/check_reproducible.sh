#!/bin/sh
# Two runs of scripts/package from clean build trees, at other paths, with
# other umasks and at other times, give byte-identical packages, and
# SHA256SUMS matches them.
set -eu
source_dir="$1"
scratch="$2"
rm -rf "$scratch"
mkdir -p "$scratch"
for run in first second; do
    if [ "$run" = first ]; then mask=022; else mask=077; fi
    if ! (umask "$mask" && "$source_dir/scripts/package" "$scratch/$run") \
        >"$scratch/$run.log" 2>&1; then
        cat "$scratch/$run.log" >&2
        exit 1
    fi
    (cd "$scratch/$run/packages" && sha256sum --check --quiet SHA256SUMS)
done
ls "$scratch/first/packages" >"$scratch/first.list"
ls "$scratch/second/packages" >"$scratch/second.list"
cmp "$scratch/first.list" "$scratch/second.list"
for package in $(cat "$scratch/first.list"); do
    cmp "$scratch/first/packages/$package" "$scratch/second/packages/$package"
done
grep -c '\.deb$\|\.zip$' "$scratch/first/packages/SHA256SUMS" | grep -qx 2 ||
    { echo "SHA256SUMS does not list both packages" >&2; exit 1; }
rm -rf "$scratch"
