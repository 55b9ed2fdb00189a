#!/bin/sh
# Removes what `cmake --install` wrote, as listed in the build's installed_files.txt, and the
# folders that are left empty, climbing no higher than the standard folders of the prefix.
# Each line of the list is one path, taken as it stands: blanks, quotes, semicolons, brackets
# and the like are part of it, never patterns or separators.
#
#   [DESTDIR=...] sh cmake/uninstall.sh build/release/installed_files.txt BINDIR FOLDER...
#
# BINDIR is the tool's folder under the prefix; each FOLDER a standard folder of the prefix
# (bin, share, share/doc, ...), which stays even when it empties.
set -u
if [ $# -lt 2 ]; then
  echo "usage: sh uninstall.sh MANIFEST BINDIR [FOLDER...]" >&2
  exit 2
fi
manifest=$1
tool=/$2/orvinta
shift 2
if [ ! -f "$manifest" ]; then
  echo "Nothing to uninstall: $manifest does not exist." >&2
  exit 1
fi
# The manifest names the paths under the prefix; an install into DESTDIR put them below it.
root=${DESTDIR:-}

# The prefix is where the tool went, less its bin folder.
found=
while IFS= read -r path || [ -n "$path" ]; do
  case $path in
    *"$tool")
      prefix=${path%"$tool"}
      found=1
      ;;
  esac
done <"$manifest"
if [ -z "$found" ]; then
  echo "$manifest names no ${tool#/}." >&2
  exit 1
fi

# Whether $1 is the prefix or one of its standard folders, the rest of the arguments.
standard() {
  candidate=$1
  shift
  [ "$candidate" = "$root$prefix" ] && return 0
  for kept in "$@"; do
    [ "$candidate" = "$root$prefix/$kept" ] && return 0
  done
  return 1
}

status=0
while IFS= read -r path || [ -n "$path" ]; do
  [ -n "$path" ] || continue
  if [ -e "$root$path" ] || [ -L "$root$path" ]; then
    echo "-- Removing $root$path"
    rm -f -- "$root$path" || status=1
  fi
done <"$manifest"

# rmdir removes a folder only when it is empty, so nothing but what the install wrote can go.
while IFS= read -r path || [ -n "$path" ]; do
  folder=$root${path%/*}
  while [ -d "$folder" ] && ! standard "$folder" "$@"; do
    case $folder in
      "$root$prefix"/*) ;;
      *) break ;;
    esac
    rmdir -- "$folder" 2>/dev/null || break
    echo "-- Removed $folder/"
    folder=${folder%/*}
  done
done <"$manifest"
exit $status
