#!/bin/sh
# tools/release takes an output folder that holds a previous release of its own, and refuses,
# at once, one that holds anything else. It is stopped at its first build step (a cmake that
# fails), so no release is built here.
#
#   tests/release_outdir_test.sh tools/release
set -eu
release=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/previous"
printf '#!/bin/sh\nexit 42\n' >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
for file in orvinta-1.02-linux-x86_64.tar.gz orvinta_1.02_amd64.deb SHA256SUMS \
    build-packages.txt; do
  : >"$work/previous/$file"
done

status=0
PATH=$work/bin:$PATH "$release" "$work/previous" >/dev/null 2>"$work/err" || status=$?
[ "$status" -eq 42 ]
if grep -q 'holds files of its own' "$work/err"; then exit 1; fi

: >"$work/previous/notes.txt"
status=0
PATH=$work/bin:$PATH "$release" "$work/previous" >/dev/null 2>"$work/err" || status=$?
[ "$status" -eq 2 ]
grep -q 'holds files of its own' "$work/err"
