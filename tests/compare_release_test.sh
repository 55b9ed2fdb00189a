#!/bin/sh
# tools/compare-release on made-up releases: the same bytes; other bytes from the same
# packages; other bytes from other packages, which it names.
#
#   tests/compare_release_test.sh tools/compare-release
set -eu
compare=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# release NAME ARCHIVE-BYTES LIBC-VERSION
release() {
  mkdir "$work/$1"
  printf '%s' "$2" >"$work/$1/orvinta-1.03-linux-x86_64.tar.gz"
  printf 'cmake 3.25.1-1\nlibc6-dev %s\n' "$3" >"$work/$1/build-packages.txt"
  (cd "$work/$1" && sha256sum -- * >SHA256SUMS)
}
release here x 2.36-9+deb12u14
release again x 2.36-9+deb12u14
release changed y 2.36-9+deb12u14
release elsewhere y 2.36-9+deb12u15

"$compare" "$work/here" "$work/again" >/dev/null

if "$compare" "$work/here" "$work/changed" 2>"$work/err"; then exit 1; fi
grep -qx 'compare-release: both were built with the same packages' "$work/err"

if "$compare" "$work/here" "$work/elsewhere" 2>"$work/err"; then exit 1; fi
grep -qx '  libc6-dev: 2.36-9+deb12u14, 2.36-9+deb12u15' "$work/err"
if grep -q cmake "$work/err"; then exit 1; fi

status=0
"$compare" "$work/here" 2>/dev/null || status=$?
[ "$status" -eq 2 ]
