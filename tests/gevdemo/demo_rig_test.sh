#!/usr/bin/env bash
# Runs the demo's camera step in rigs of its own and checks what gevdemo reports:
#  - camsim with random loss: every frame arrives complete and matches the pattern, the loss
#    shows as resend requests, and FrameEnd events come over the message channel;
#  - no camera in the rig: gevdemo says so and fails instead of reporting an empty success.
set -uo pipefail
src=$1 bin=$2
cd "$src"
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
  echo "network-namespace test skipped: needs root and ip"
  exit 77
fi
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# Rig names of this run's own, so that another run at the same time cannot meet them.
rig=$(scripts/netns-rig unique rgdt $$) && empty=$(scripts/netns-rig unique rgdtn $$) || exit 1

frames=30
out=$(RG_DEMO_RIG=$rig RG_DEMO_SUBNET=10.71.1.0/24 RG_DEMO_BIN=$bin RG_DEMO_FRAMES=$frames \
      RG_DEMO_SEED=71 scripts/demo rig 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 0 ] || fail "demo rig step exited $rc"
summary=$(grep -E '^frames [0-9]+, complete' <<<"$out")
if [[ $summary =~ ^frames\ $frames,\ complete\ $frames,\ incomplete\ 0,\ byte\ errors\ 0,\ resend\ requests\ ([0-9]+), ]]; then
  [ "${BASH_REMATCH[1]}" -gt 0 ] || fail "no resend requests under loss"
else
  fail "summary: '$summary'"
fi
grep -qE '^events: [1-9][0-9]* FrameEnd' <<<"$out" || fail "no FrameEnd events on the message channel"
grep -q 'vireo-3d-640 .*ip 10.71.1.10 .*via adapter 10.71.1.1$' <<<"$out" || fail "camera not listed with its adapter"
ip netns list | grep -q "^$rig-" && fail "rig left behind"

# A rig without a camera.
scripts/netns-rig remove "$empty" >/dev/null 2>&1
trap 'scripts/netns-rig remove "$empty" >/dev/null 2>&1' EXIT
scripts/netns-rig create "$empty" 10.71.2.0/24 1 >/dev/null || fail "rig $empty"
out=$(scripts/netns-rig host "$empty" "$bin/gevdemo" --wait 500 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 1 ] || fail "gevdemo without a camera exited $rc"
grep -q 'no camera whose model begins with "vireo"' <<<"$out" || fail "no reason given"
exit $failed
