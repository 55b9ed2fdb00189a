#!/bin/sh
# Builds musl from Debian's source for one board, once, and prints where it is installed.
#
#   sh cmake/build-musl.sh SOURCE VERSION CACHE TARGET CC AR RANLIB CFLAGS
#
# The build goes to CACHE/TARGET-KEY, KEY a checksum of what decides its bytes: the source's
# Debian VERSION, the compiler and its version, the flags. A second board tree or preset with
# the same KEY takes it as it is; builds of one KEY at once wait for each other. Paths of the
# source and the build are mapped away, so the library is the same wherever it was built.
# musl's own warnings are musl's: its build is its own, with its own flags and the board's.
set -eu
source=$1 version=$2 cache=$3 target=$4 cc=$5 ar=$6 ranlib=$7 cflags=$8
key=$({ echo "$version"; command -v "$cc"; "$cc" --version | head -n 1; echo "$cflags"; } |
      sha256sum | cut -c 1-16)
dir=$cache/$target-$key
mkdir -p "$cache"
exec 9>"$dir.lock"
flock 9
if [ ! -f "$dir/done" ]; then
  rm -rf "$dir"
  mkdir -p "$dir/build"
  cd "$dir/build"
  if ! { CC=$cc AR=$ar RANLIB=$ranlib \
           CFLAGS="$cflags -ffile-prefix-map=$source=musl -ffile-prefix-map=$dir/build=." \
           "$source/configure" --target="$target" --prefix="$dir/prefix" --disable-shared &&
         make -j "$(nproc)" && make install; } >log 2>&1; then
    tail -n 30 log >&2
    echo "build-musl: building musl for $target failed; its log: $dir/build/log" >&2
    exit 1
  fi
  touch "$dir/done"
fi
echo "$dir/prefix"
