#!/usr/bin/env bash
# Shows that the Windows tests' interface table is the test run's own: with a TUN device named
# "Harrowlyne" in the namespace a test run starts from (as the Linux client leaves one in the
# machine's), the interface test passes in the run's own namespace (scripts/wine-run), and fails
# when the run is kept in the namespace it started from, so the check does see the device there.
# The device is made in a scratch namespace of this check's own, never in the machine's, which
# other runs share; it goes with that namespace when the check ends.
#   interfaces_apart_from_host.sh WINE_RUN TEST_BINARY PREFIX
set -uo pipefail
wine_run=$1 binary=$2 prefix=$3
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root (network namespaces)"; exit 77; }
[ -c /dev/net/tun ] || { echo "skipped: no /dev/net/tun on this machine"; exit 77; }
if [ "${HL_SCRATCH_NETNS:-}" != "$0" ]; then
  HL_SCRATCH_NETNS=$0 exec unshare --net -- bash "$0" "$@"
fi
ip link set lo up
ip tuntap add dev Harrowlyne mode tun
# A prefix of its own, from the test run's booted template.
export WINEPREFIX=$prefix-apart WINE_RUN_TEMPLATE=$prefix-template
trap '"$wine_run" stop; rm -rf "$WINEPREFIX" "$WINEPREFIX.log"' EXIT
check=(--gtest_color=no --gtest_filter=SystemInterfaceTable.NoTunnelInterfaceWithoutTheAdapter)

echo "== kept in the namespace with the device: the test must see it and fail"
WINE_RUN_HOST_NETNS=1 "$wine_run" start || exit 1
# It must fail for the device: the interface it finds is named.
if output=$("$wine_run" "$binary" "${check[@]}" 2>&1); then status=0; else status=$?; fi
echo "$output"
if [ "$status" -eq 0 ] || ! grep -q '"Harrowlyne"' <<<"$output"; then
  echo "FAILED: the test did not see the Harrowlyne device of the namespace it ran in"
  exit 1
fi
"$wine_run" stop

echo "== in the run's own namespace: the test must pass"
"$wine_run" start || exit 1
"$wine_run" "$binary" "${check[@]}" || { echo "FAILED: the device reached the run's namespace"; exit 1; }
