#!/bin/sh
# The release checks say what they lack before any work: check-release in a tree without git
# history, check-packages on a machine without the package tools.
#
#   sh tests/tool_prerequisites_test.sh TOOLS_FOLDER
set -u
tools=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# A copy of the tools outside any repository: the tree of an archive.
mkdir -p "$scratch/tree/tools"
cp "$tools/check-release" "$tools/arguments.sh" "$scratch/tree/tools/"
status=0
bash "$scratch/tree/tools/check-release" >"$scratch/out" 2>"$scratch/err" || status=$?
if [ "$status" -ne 2 ] ||
    ! grep -q "^check-release: .* has no git history, and a release is built from a commit; clone the repository and run it there$" "$scratch/err"; then
  echo "check-release without history: status $status; $(cat "$scratch/err")"
  failed=1
fi

# Only what check-packages needs before its first package tool.
mkdir "$scratch/bin"
for command in bash dirname realpath; do
  ln -s "$(command -v "$command")" "$scratch/bin/$command"
done
status=0
PATH=$scratch/bin bash "$tools/check-packages" >"$scratch/out" 2>"$scratch/err" || status=$?
if [ "$status" -ne 2 ] ||
    [ "$(cat "$scratch/err")" != "check-packages: lintian is not installed (tools/install-deps packages installs it)" ]; then
  echo "check-packages without lintian: status $status; $(cat "$scratch/err")"
  failed=1
fi
exit $failed
