#!/bin/bash
# no_test_hooks.sh NM HOOKED PROGRAM... - fails when a PROGRAM holds a
# symbol of the fault wrapper (the test hooks, the renamed real seam under
# them). HOOKED, a test executable, must show them: a listing that finds
# nothing there would prove nothing, so the same search is checked on it.
# Each PROGRAM must list the seam itself, so that a stripped one cannot
# pass unread.
set -u
nm_tool=$1
hooked=$2
shift 2
hooks='PlatformInjectFault|PlatformInjectDiskFull|PlatformOverrideFreeSpace|PlatformFaultArmed|PlatformClearFaults|PlatformFailureInjected|RealPlatform'
status=0
if ! "$nm_tool" -C "$hooked" | grep -Eq "$hooks"; then
  echo "$(basename "$hooked"): no test hook found, so the search is broken"
  status=1
fi
for program in "$@"; do
  listing=$("$nm_tool" -C "$program") || { echo "$(basename "$program"): nm failed"; status=1; continue; }
  if ! grep -q 'PlatformOpenRead' <<<"$listing"; then
    echo "$(basename "$program"): no seam symbol listed (stripped?)"
    status=1
  elif found=$(grep -E "$hooks" <<<"$listing"); then
    echo "$(basename "$program") holds test hooks:"
    echo "$found"
    status=1
  else
    echo "$(basename "$program"): no test hook"
  fi
done
exit $status
