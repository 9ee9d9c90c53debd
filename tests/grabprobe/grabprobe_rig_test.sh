#!/usr/bin/env bash
# End to end through the real producer against camsim in the rig (programs in the host
# namespace): the demo's product step (exit 0, a totals line with "0 errors.", the options line
# from camsim's register log, the checked 3D line), and a camera whose cable is pulled mid-grab
# ("Grab timeout!", exit 1). Waits (exit 77, skipped) while the producer lists no camera.
set -uo pipefail
src=$1 bin=$2
cd "$src"
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
  echo "network-namespace test skipped: needs root and ip"
  exit 77
fi
failed=0
fail() { echo "FAIL: $*"; failed=1; }
rig=$(scripts/netns-rig unique rggp $$) && pulled=$(scripts/netns-rig unique rggpp $$) || exit 1

out=$(RG_DEMO_PRODUCT_RIG=$rig RG_DEMO_PRODUCT_SUBNET=10.72.1.0/24 RG_DEMO_BIN=$bin \
      RG_DEMO_SEED=72 RG_DEMO_GRAB_SECONDS=12 scripts/demo product 2>&1)
rc=$?
echo "$out"
if [ "$rc" -eq 3 ]; then
  echo "skipped: the producer lists no vireo camera in the rig yet"
  exit 77
fi
[ "$rc" -eq 0 ] || fail "product step exited $rc"
grep -qE '^#grabbed: [1-9][0-9]*, [0-9.]+ fps, [0-9.]+ MiB/s\. 0 errors\.$' <<<"$out" || fail "totals line"
grep -qE '^[0-9-]+ [0-9:]+: #grabbed: ' <<<"$out" || fail "no interval line after 10 s"
grep -q '^camera: OperatingMode=2 FilterSpatial=1 FilterTemporal=1 OutlierRemoval=1$' <<<"$out" \
  || fail "options line"
grep -q '^3D: .*points match the scene' <<<"$out" || fail "3D line"

# A pulled cable: the grab times out, the report is written, exit 1.
scripts/netns-rig remove "$pulled" >/dev/null 2>&1
trap 'scripts/netns-rig remove "$pulled" >/dev/null 2>&1' EXIT
scripts/netns-rig create "$pulled" 10.72.2.0/24 1 >/dev/null || fail "rig $pulled"
scripts/netns-rig cam "$pulled" 0 "$bin/camsim" --pull-cable-at 3000 </dev/null >/dev/null 2>&1 &
sleep 0.5
out=$(cd / && ip netns exec "$pulled-h" env -i "$bin/grabprobe" 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 1 ] || fail "pulled cable: exit $rc"
grep -q 'Grab timeout!$' <<<"$out" || fail "pulled cable: no 'Grab timeout!'"
grep -q '^Test ran for ' <<<"$out" || fail "pulled cable: no report"
exit $failed
