#!/bin/sh
# .gitattributes gives batch files CRLF line ends and shell scripts LF,
# whatever a contributor's core.autocrlf, and leaves the fuzz seeds' bytes
# alone.
set -eu
cd "$1"
# Skipped outside a clone (a source archive); a clone that git cannot read
# (another user's: "dubious ownership") is a failure, not a reason to skip.
[ -e .git ] || { echo "skipped: $(pwd -P) is not a git clone" >&2; exit 77; }
top="$(git rev-parse --show-toplevel 2>&1)" ||
    { echo "git cannot read the clone: $top" >&2; exit 1; }
[ "$top" = "$(pwd -P)" ] || { echo "skipped: not the clone's top, $top is" >&2; exit 77; }
expect() {
    shown="$(git check-attr "$1" -- "$2" | sed 's/.*: //')"
    [ "$shown" = "$3" ] || { echo "$2: $1 is $shown, not $3" >&2; exit 1; }
}
expect eol tests/e2e/any.bat crlf
expect eol tests/e2e/any.cmd crlf
expect eol scripts/test lf
expect eol tests/packaging/check_format.sh lf
expect eol .ci/run lf
expect text tests/fuzz/corpus/worked_run unset
