#!/usr/bin/env bash
# Shows that scripts/wine-run ends what a program leaves running on its output, and not the
# prefix's Wine server with it. The server keeps a copy of the output for every process that holds
# a handle to it; ending the server would end it under every other program of the prefix, which
# then waits for it for ever (until its time limit). A program leaves a child on its output
# (hl_test_child leave-child); the child must be ended and named, and the server must stay.
#   wine_run_keeps_its_server.sh WINE_RUN TEST_CHILD PREFIX
set -uo pipefail
wine_run=$1 child=$2 prefix=$3
# A prefix of its own, from the test run's booted template.
export WINEPREFIX=$prefix-keeps WINE_RUN_TEMPLATE=$prefix-template
trap '"$wine_run" stop; rm -rf "$WINEPREFIX" "$WINEPREFIX.log"' EXIT
"$wine_run" start || exit 1

# The prefix's server works in a folder named after the prefix's device and inode.
server() {
  local device inode folder pid
  read -r device inode < <(stat -c '%d %i' "$WINEPREFIX")
  folder=$(printf 'server-%x-%x' "$device" "$inode")
  for pid in $(pgrep -x wineserver64; pgrep -x wineserver); do
    [[ "$(readlink "/proc/$pid/cwd")" == */"$folder" ]] && echo "$pid"
  done
}
first=$(server)
[ -n "$first" ] || { echo "FAILED: the run's set-up started no server"; exit 1; }

output=$("$wine_run" "$child" leave-child 2>&1)
echo "$output"
grep -q 'ended what the program left running' <<<"$output" ||
  { echo "FAILED: the child left on the output was not ended and named"; exit 1; }
if grep -q wineserver <<<"$output" || [ "$(server)" != "$first" ]; then
  echo "FAILED: the prefix's server ($first) was ended with the leftovers; now: '$(server)'"
  exit 1
fi
echo "the prefix's server ($first) outlived the program's leftovers"
