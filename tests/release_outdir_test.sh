#!/bin/sh
# tools/release takes an output folder that holds a previous release of its own (its archives,
# packages and RPMs), named plainly or after "--", even one whose name starts with "-", and
# refuses, at once, one that holds anything else. It is stopped at its first build step (a
# cmake that fails), so no release is built here.
#
#   tests/release_outdir_test.sh tools/release
set -eu
release=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/previous"
printf '#!/bin/sh\nexit 42\n' >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
for file in orvinta-1.02-linux-x86_64.tar.gz orvinta_1.02_amd64.deb \
    orvinta-1.02-1.x86_64.rpm orvinta-1.02-1.aarch64.rpm SHA256SUMS build-packages.txt; do
  : >"$work/previous/$file"
done
cp -R "$work/previous" "$work/-previous"

# Each form reaches the build, which fails with the stand-in cmake's status.
for form in "$work/previous" "-- $work/previous" "-- -previous"; do
  status=0
  # shellcheck disable=SC2086 # the form is the words given
  (cd "$work" && PATH=$work/bin:$PATH "$release" $form) >/dev/null 2>"$work/err" || status=$?
  if [ "$status" -ne 42 ]; then
    echo "tools/release $form: exit $status, not the build's 42" >&2
    cat "$work/err" >&2
    exit 1
  fi
done

: >"$work/previous/notes.txt"
status=0
PATH=$work/bin:$PATH "$release" "$work/previous" >/dev/null 2>"$work/err" || status=$?
[ "$status" -eq 2 ]
grep -q 'holds files of its own' "$work/err"
