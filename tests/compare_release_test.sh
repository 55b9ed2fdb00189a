#!/bin/sh
# tools/compare-release on made-up releases: the same bytes; other bytes from the same
# packages; other bytes from other packages, which it names; a package or a file that only one
# has; bytes that differ under a stale SHA256SUMS.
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

# A package that only the second was built with is named, with none for the first.
release more x 2.36-9+deb12u14
printf 'zlib1g-dev 1:1.2.13\n' >>"$work/more/build-packages.txt"
if "$compare" "$work/here" "$work/more" 2>"$work/err"; then exit 1; fi
grep -qx '  zlib1g-dev: (none), 1:1.2.13' "$work/err"

# A file that only one of them has is named.
release extra x 2.36-9+deb12u14
printf 'deb' >"$work/extra/orvinta_1.03_amd64.deb"
if "$compare" "$work/here" "$work/extra" 2>"$work/err"; then exit 1; fi
grep -q "^Only in $work/extra: orvinta_1.03_amd64.deb" "$work/err"

# Bytes that differ under the same, stale, SHA256SUMS are no match.
cp -R "$work/here" "$work/stale"
printf 'z' >"$work/stale/orvinta-1.03-linux-x86_64.tar.gz"
if "$compare" "$work/here" "$work/stale" 2>"$work/err"; then exit 1; fi
grep -q "orvinta-1.03-linux-x86_64.tar.gz differ" "$work/err"

status=0
"$compare" "$work/here" 2>/dev/null || status=$?
[ "$status" -eq 2 ]
