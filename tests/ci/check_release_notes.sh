#!/bin/sh
# scripts/release-notes gives the release exactly its version's section of
# NEWS.md: not a later or earlier one, not a version that merely begins
# the same, and it fails on a version without a section or with an empty
# one. NEWS.md itself has a section for the project's version.
set -eu
source_dir="$1"
version="$2"
notes="$source_dir/scripts/release-notes"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
news="$scratch/NEWS.md"
cat >"$news" <<'NEWS'
# pipepair news

## Unreleased

- Coming.

## 0.10.0 (2027-02-01)

- Ten.

## 0.1.0 (2026-12-22)

First release.

- One,
  on two lines.


## 0.0.9 (2026-11-01)

## 0.0.1

- The oldest.
NEWS
failures=0
expect() {
    wanted_status="$1"
    wanted="$2"
    shift 2
    status=0
    "$notes" "$@" "$news" >"$scratch/out" 2>"$scratch/err" || status=$?
    if [ "$status" != "$wanted_status" ] || [ "$(cat "$scratch/out")" != "$wanted" ]; then
        echo "release-notes $*: status $status, wanted $wanted_status; printed:" >&2
        cat "$scratch/out" "$scratch/err" >&2
        failures=$((failures + 1))
    fi
}
expect 0 "$(printf 'First release.\n\n- One,\n  on two lines.')" 0.1.0
expect 0 "- Ten." 0.10.0
expect 0 "- The oldest." 0.0.1
expect 0 "- Coming." Unreleased
expect 1 "" 0.0.9
expect 1 "" 0.2.0
expect 1 "" 0.1
[ "$failures" -eq 0 ] || exit 1
# The failure says what is missing, and where.
"$notes" 0.2.0 "$news" 2>"$scratch/err" || true
[ "$(cat "$scratch/err")" = "$notes: no section \"## 0.2.0\" in $news" ] ||
    { cat "$scratch/err" >&2; exit 1; }
"$notes" "$version" >"$scratch/own" ||
    { echo "NEWS.md has no notes for $version" >&2; exit 1; }
