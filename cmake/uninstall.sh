#!/bin/sh
# Removes what `cmake --install` wrote, as listed in the build's installed_files.txt, and the
# folders it made, as listed in installed_folders.txt, when they are empty: never a folder that
# stood before the install, nor one that a package of the system has claimed since.
# Each line of the lists is one path, taken as it stands: blanks, quotes, semicolons, brackets
# and the like are part of it, never patterns or separators.
#
#   [DESTDIR=...] sh cmake/uninstall.sh build/release/installed_files.txt \
#       build/release/installed_folders.txt
set -u
if [ $# -ne 2 ]; then
  echo "usage: sh uninstall.sh FILES FOLDERS" >&2
  exit 2
fi
manifest=$1
folders=$2
if [ ! -f "$manifest" ]; then
  echo "Nothing to uninstall: $manifest does not exist." >&2
  exit 1
fi
# The lists name the paths under the prefix; an install into DESTDIR put them below it.
root=${DESTDIR:-}

status=0
while IFS= read -r path || [ -n "$path" ]; do
  [ -n "$path" ] || continue
  if [ -e "$root$path" ] || [ -L "$root$path" ]; then
    echo "-- Removing $root$path"
    rm -f -- "$root$path" || status=1
  fi
done <"$manifest"

# Whether a package of this system owns folder $1: it stays, whoever made it.
packaged() {
  [ -z "$root" ] || return 1
  if command -v dpkg-query >/dev/null 2>&1 && dpkg-query -S "$1" >/dev/null 2>&1; then
    return 0
  fi
  command -v rpm >/dev/null 2>&1 && rpm -qf "$1" >/dev/null 2>&1
}

[ -f "$folders" ] || exit $status
# rmdir removes a folder only when it is empty, so nothing the user put there goes. A folder is
# empty only once those below it are gone: the list is gone through until a round removes
# nothing. What still stands stays in the list, for the next install and uninstall.
header=$(head -n 1 -- "$folders")
list=$(tail -n +2 -- "$folders")
removed=1
while [ -n "$removed" ]; do
  removed=
  kept=
  while IFS= read -r path; do
    [ -n "$path" ] || continue
    folder=$root$path
    if [ ! -d "$folder" ] || [ -L "$folder" ]; then continue; fi
    if ! packaged "$folder" && rmdir -- "$folder" 2>/dev/null; then
      echo "-- Removed $folder/"
      removed=1
    else
      kept="$kept$path
"
    fi
  done <<LIST
$list
LIST
  list=$kept
done
printf '%s\n%s' "${header:-root $root}" "$kept" >"$folders" || status=1
exit $status
