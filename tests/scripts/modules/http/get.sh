#!/bin/sh
# `sh get.sh PORT PATH...`: one GET per path, printed as "STATUS BODY" (trailing line feeds of
# the body dropped).
base="http://127.0.0.1:$1"
shift
for p in "$@"; do
  code=$(curl -s --max-time 10 -o "$TEST_TMPDIR/body" -w '%{http_code}' "$base$p")
  printf '%s %s\n' "$code" "$(cat "$TEST_TMPDIR/body")"
done
