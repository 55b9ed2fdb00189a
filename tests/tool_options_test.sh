#!/bin/sh
# Every tool refuses an option it does not know, and answers --help, before any work: from an
# empty folder, with the usage line, and leaving the folder empty.
#
#   sh tests/tool_options_test.sh TOOLS_FOLDER
set -u
tools=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
failed=0
check() {  # expected status, what the usage line goes to, tool, arguments...
  want=$1 stream=$2 tool=$3
  shift 3
  "$tools/$tool" "$@" >out 2>err
  status=$?
  left=
  for path in ./* ./.[!.]*; do
    case $path in ./out | ./err | './*' | './.[!.]*') ;; *) left="$left $path" ;; esac
  done
  if [ "$status" -ne "$want" ] || ! grep -q "^usage: tools/$tool" "$stream" || [ -n "$left" ]; then
    echo "tools/$tool $*: status $status, wanted $want; left:$left; $(cat out err | head -3)"
    failed=1
  fi
  rm -rf ./* ./.[!.]* 2>/dev/null
}
for tool in release check-release check-packages check-fresh-root compare-release fuzz lint show stress-suite \
    install-deps; do
  check 2 err "$tool" --bogus
  check 0 out "$tool" --help
done
check 2 err release --version  # not a folder named after some other program's version
check 2 err release a b
check 2 err fuzz 10s
check 2 err fuzz 1 nosuchtarget
exit $failed
