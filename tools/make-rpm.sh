# shellcheck shell=bash
# Sourced by the tools that make RPMs:
#
#   . "$(dirname "$0")/make-rpm.sh"
#   make_rpm BUILD DEST
#
# makes the RPM of the build tree BUILD with CPack's RPM generator, moves it into DEST and
# prints its path. rpmbuild takes no path with a blank, a quote or a dollar sign in it, and
# reads the user's ~/.rpmmacros, which must not change what it writes: it runs in a plain
# folder of /tmp, with a HOME of its own.
make_rpm() {
  local made file
  made=$(mktemp -d /tmp/orvinta-rpm-XXXXXX)
  mkdir "$made/home"
  if ! HOME=$made/home cpack -G RPM --config "$1/CPackConfig.cmake" -B "$made" >"$made/log" 2>&1
  then
    cat "$made/log" >&2
    rm -rf "$made"
    return 1
  fi
  file=$(ls "$made"/orvinta-*.rpm)
  mv "$file" "$2/"
  rm -rf "$made"
  echo "$2/${file##*/}"
}
