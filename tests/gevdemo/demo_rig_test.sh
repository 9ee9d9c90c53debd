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
rig=$(scripts/netns-rig unique rgdt $$) && empty=$(scripts/netns-rig unique rgdtn $$) &&
  pulled=$(scripts/netns-rig unique rgdtp $$) || exit 1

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

# A camera whose cable is pulled while it streams: gevdemo must say the camera was lost and
# fail as soon as the control channel reports it, not wait out its own limit for 300 frames
# (70 s) and report success.
scripts/netns-rig remove "$pulled" >/dev/null 2>&1
scripts/netns-rig remove "$empty" >/dev/null 2>&1
trap 'scripts/netns-rig remove "$pulled" >/dev/null 2>&1; scripts/netns-rig remove "$empty" >/dev/null 2>&1' EXIT
scripts/netns-rig create "$pulled" 10.71.3.0/24 1 >/dev/null || fail "rig $pulled"
ctl=$(mktemp -u) && mkfifo "$ctl" && log=$(mktemp) || exit 1
scripts/netns-rig cam "$pulled" 0 "$bin/camsim" <"$ctl" >/dev/null 2>&1 &
exec 3>"$ctl" # camsim's control input, held open until the end
scripts/netns-rig host "$pulled" "$bin/gevdemo" --frames 300 --wait 15000 >"$log" 2>&1 &
demo=$!
for _ in $(seq 600); do # until it streams, up to 30 s on a loaded machine
  grep -q '^stream: ' "$log" && break
  sleep 0.05
done
sleep 1
echo pull >&3
pulled_at=$SECONDS
wait "$demo"
rc=$?
took=$((SECONDS - pulled_at))
cat "$log"
echo "gevdemo ended ${took} s after the cable was pulled"
[ "$rc" -eq 1 ] || fail "gevdemo after a pulled cable exited $rc"
grep -q 'gevdemo: the camera was lost (it stopped answering) after [0-9]* of 300 frames' "$log" ||
  fail "the loss is not reported"
exec 3>&-
rm -f "$ctl" "$log"
# Its own limit is 70 s; the loss shows within a few heartbeats, so half of it is ample even on
# a loaded machine.
[ "$took" -lt 35 ] || fail "gevdemo took ${took} s to notice the lost camera"
scripts/netns-rig remove "$pulled" >/dev/null 2>&1
wait

# A rig without a camera.
scripts/netns-rig create "$empty" 10.71.2.0/24 1 >/dev/null || fail "rig $empty"
out=$(scripts/netns-rig host "$empty" "$bin/gevdemo" --wait 500 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 1 ] || fail "gevdemo without a camera exited $rc"
grep -q 'no camera whose model begins with "vireo"' <<<"$out" || fail "no reason given"
exit $failed
