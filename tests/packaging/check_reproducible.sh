#!/bin/sh
# Two runs of scripts/package from clean build trees give byte-identical
# packages, and SHA256SUMS matches them: the first from the source tree, in
# UTC with umask 022 and the C locale; the second from a source archive of
# the same tree (git archive, unpacked with umask 077), in UTC+14 with umask
# 077 and a UTF-8 locale. Outside a clone the second run uses the tree
# itself.
set -eu
source_dir="$1"
scratch="$2"
rm -rf "$scratch"
mkdir -p "$scratch"

second_source="$source_dir"
if [ -e "$source_dir/.git" ]; then
    top="$(git -C "$source_dir" rev-parse --show-toplevel 2>&1)" ||
        { echo "git cannot read the clone: $top" >&2; exit 1; }
fi
if [ ! -e "$source_dir/.git" ] || [ "$top" != "$(cd "$source_dir" && pwd -P)" ]; then
    echo "not a git clone: the second run builds from the tree itself, not a source archive"
else
    # The tree as it stands, edits included, as a commit of the last
    # commit's time, so that the archive's commit time is the clone's.
    cd "$source_dir"
    # A tree whose files' stat data the index does not know (another user's
    # copy, a chown) makes git stash create see changes that its own refresh
    # then clears, and end with status 1 and nothing said: refresh first.
    git update-index -q --refresh >/dev/null || true
    if ! tree="$(GIT_COMMITTER_DATE="$(git log -1 --format=%cI)" git stash create)"; then
        echo "$0: git stash create failed in $source_dir" >&2
        exit 1
    fi
    second_source="$scratch/archive"
    (umask 077 && mkdir "$second_source" &&
        git archive "${tree:-HEAD}" | tar -x -C "$second_source")
fi

package() {
    run="$1"
    shift
    if ! env "$@" "$source/scripts/package" "$scratch/$run" >"$scratch/$run.log" 2>&1; then
        cat "$scratch/$run.log" >&2
        exit 1
    fi
    (cd "$scratch/$run/packages" && sha256sum --check --quiet SHA256SUMS)
}
source="$source_dir"
(umask 022 && package first TZ=UTC LC_ALL=C LANG=C)
source="$second_source"
(umask 077 && package second TZ='<+14>-14' LC_ALL=C.UTF-8 LANG=C.UTF-8)

ls "$scratch/first/packages" >"$scratch/first.list"
ls "$scratch/second/packages" >"$scratch/second.list"
cmp "$scratch/first.list" "$scratch/second.list"
for package in $(cat "$scratch/first.list"); do
    cmp "$scratch/first/packages/$package" "$scratch/second/packages/$package"
done
grep -c '\.deb$\|\.zip$' "$scratch/first/packages/SHA256SUMS" | grep -qx 2 ||
    { echo "SHA256SUMS does not list both packages" >&2; exit 1; }
rm -rf "$scratch"
