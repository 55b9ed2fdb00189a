#!/bin/sh
# Runs a test that needs the tree's git history (the release tools build a commit). In a tree
# without it, an archive of the source, the test is skipped, and the skip is written to the
# skipped-cases report with its reason, which fails the run under CI=true.
#
#   sh tests/needs_history.sh SKIP_LOG TEST_NAME TOP COMMAND...
log=$1 name=$2 top=$3
shift 3
if command -v git >/dev/null && git -C "$top" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  exec "$@"
fi
mkdir -p "$(dirname "$log")"
if command -v git >/dev/null; then
  reason="the tree has no git history; clone the repository to run it"
else
  reason="git is not installed (tools/install-deps installs it)"
fi
echo "$name: $reason" >>"$log"
echo "skipped: $reason"
