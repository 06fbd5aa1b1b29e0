#!/bin/sh
# The manual page renders without a single warning, and names the
# project's version.
set -eu
page="$1"
version="$2"
command -v groff >/dev/null || { echo "groff not found" >&2; exit 77; }
warnings="$(groff -ww -z -man "$page" 2>&1)"
[ -z "$warnings" ] || { echo "groff: $warnings" >&2; exit 1; }
if command -v mandoc >/dev/null; then
    mandoc -T lint -W style "$page"
fi
grep -q "^\.TH PIPEPAIR 1 [^ ]* \"pipepair $version\" " "$page" ||
    { echo "the .TH line does not name pipepair $version" >&2; exit 1; }
