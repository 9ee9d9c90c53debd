#!/usr/bin/env bash
# End to end through the real producer against camsim in the rig (programs in the host
# namespace): the demo's product step (exit 0, a totals line with "0 errors.", the options line
# from camsim's register log, the checked 3D line); a camera whose cable is pulled mid-grab
# ("Grab timeout!", the report and exit 1 within a few seconds, run under env -i from another
# folder); `grabprobe | head -5` (the reader gone: a message, exit 1, and the camera released, so
# that a run started at once opens it), then runs ended by SIGHUP and SIGINT (the report, exit 0,
# the camera released for the next run); CTRL-C while a slow camera is being opened (the report,
# exit 1, the camera released); a rig without a camera ("No cameras found.", exit 1).
# Every program loads the producer of this build, whatever the caller's environment names: the
# demo pins it by itself and says which file each program loaded; the runs here pin it.
set -uo pipefail
src=$1 bin=$2
cd "$src"
# grabprobe keeps a signal that is ignored at start ignored, and a background job of this script
# starts with SIGINT ignored: the runs here start with it at its default, as from a terminal.
pin=(env --default-signal=INT -u NORVEX_VIREO_BIN -u GENICAM_GENTL64_PATH "NORVEX_VIREO_BIN64=$bin")
producer=$(realpath "$bin/rangegate.cti")
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
  echo "network-namespace test skipped: needs root and ip"
  exit 77
fi
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# Runs grabprobe in host namespace $1 with its output in file $2 and sends it signal $3 once the
# command after them succeeds (or grabprobe has ended; up to 60 s on a loaded machine); shows
# the output and leaves grabprobe's exit code in rc.
signalled_run() {
  local ns=$1 log=$2 sig=$3 gp
  shift 3
  ip netns exec "$ns" "${pin[@]}" "$bin/grabprobe" >"$log" 2>&1 &
  gp=$!
  for _ in $(seq 600); do
    "$@" && break
    kill -0 "$gp" 2>/dev/null || break
    sleep 0.1
  done
  kill -"$sig" "$gp" 2>/dev/null
  wait "$gp"
  rc=$?
  cat "$log"
}
rig=$(scripts/netns-rig unique rggp $$) && pulled=$(scripts/netns-rig unique rggpp $$) &&
  empty=$(scripts/netns-rig unique rggpn $$) && piped=$(scripts/netns-rig unique rggph $$) &&
  slow=$(scripts/netns-rig unique rggps $$) || exit 1
rigs=("$pulled" "$empty" "$piped" "$slow")

out=$(RG_DEMO_PRODUCT_RIG=$rig RG_DEMO_PRODUCT_SUBNET=10.72.1.0/24 RG_DEMO_BIN=$bin \
      RG_DEMO_SEED=72 RG_DEMO_GRAB_SECONDS=12 scripts/demo product 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 0 ] || fail "product step exited $rc"
grep -qE '^#grabbed: [1-9][0-9]*, [0-9.]+ fps, [0-9.]+ MiB/s\. 0 errors\.$' <<<"$out" || fail "totals line"
grep -qE '^[0-9-]+ [0-9:]+: #grabbed: ' <<<"$out" || fail "no interval line after 10 s"
grep -q '^camera: OperatingMode=2 FilterSpatial=1 FilterTemporal=1 OutlierRemoval=1$' <<<"$out" \
  || fail "options line"
grep -q '^3D: .*points match the scene' <<<"$out" || fail "3D line"
for p in grabprobe ctipoints; do
  grep -qxF "$p loaded $producer" <<<"$out" || fail "the product step does not say that $p loaded $producer"
done

# A cable pulled while grabprobe streams (camsim's control input): the grab times out, the
# report is written, exit 1, promptly rather than never.
for r in "${rigs[@]}"; do scripts/netns-rig remove "$r" >/dev/null 2>&1; done
trap 'for r in "${rigs[@]}"; do scripts/netns-rig remove "$r" >/dev/null 2>&1; done' EXIT
scripts/netns-rig create "$pulled" 10.72.2.0/24 1 >/dev/null || fail "rig $pulled"
ctl=$(mktemp -u) && mkfifo "$ctl" && log=$(mktemp) && camlog=$(mktemp) && sent=$(mktemp) || exit 1
scripts/netns-rig cam "$pulled" 0 "$bin/camsim" --send-log "$sent" <"$ctl" >"$camlog" 2>&1 &
exec 3>"$ctl" # camsim's control input, held open until the end
for _ in $(seq 300); do grep -q '^camsim: serving' "$camlog" && break; sleep 0.1; done
(cd / && exec ip netns exec "$pulled-h" env -i "$bin/grabprobe") >"$log" 2>&1 &
gp=$!
# Until grabprobe grabs: camsim has sent it a few frames (its send log has a line per frame).
# Its start line alone is not enough: on a loaded machine the first frame can come seconds
# later, and a cable pulled before it tests another case.
for _ in $(seq 600); do # up to 30 s on a loaded machine
  [ "$(wc -l <"$sent")" -ge 5 ] && break
  kill -0 "$gp" 2>/dev/null || break
  sleep 0.05
done
sleep 1
echo pull >&3
pulled_at=$SECONDS
wait "$gp"
rc=$?
took=$((SECONDS - pulled_at))
cat "$log"
echo "grabprobe ended ${took} s after the cable was pulled"
[ "$rc" -eq 1 ] || fail "pulled cable: exit $rc"
grep -q 'Grab timeout!$' "$log" || fail "pulled cable: no 'Grab timeout!'"
grep -q '^Test ran for ' "$log" || fail "pulled cable: no report"
grep -qE '^#grabbed: [1-9][0-9]*, ' "$log" || fail "pulled cable: nothing grabbed before the pull"
# The grab timeout is 5 s; three times that is ample even on a loaded machine.
[ "$took" -lt 15 ] || fail "grabprobe took ${took} s to give up on the lost camera"
exec 3>&-
rm -f "$ctl" "$log" "$camlog" "$sent"
scripts/netns-rig remove "$pulled" >/dev/null 2>&1
wait

# `grabprobe | head -5`: head leaves after the second interval report, and the next report's
# write fails. The run ends as CTRL-C ends it, with the camera stopped and closed, so a run
# started at once opens the camera rather than being told that it is in use.
scripts/netns-rig create "$piped" 10.72.4.0/24 1 >/dev/null || fail "rig $piped"
camlog=$(mktemp) && first=$(mktemp) && again=$(mktemp) || exit 1
scripts/netns-rig cam "$piped" 0 "$bin/camsim" </dev/null >"$camlog" 2>&1 &
for _ in $(seq 300); do grep -q '^camsim: serving' "$camlog" && break; sleep 0.1; done
ip netns exec "$piped-h" "${pin[@]}" "$bin/grabprobe" 2>"$first" | head -n 5
rc=${PIPESTATUS[0]}
cat "$first"
[ "$rc" -eq 1 ] || fail "head -5: exit $rc"
grep -q '^Cannot write the report: Broken pipe$' "$first" || fail "head -5: no message"
# Each signal that ends a run (SIGHUP: the terminal was closed) gives the report and exit 0,
# and leaves the camera free: every run here starts at once after the one before it.
for sig in HUP INT; do
  signalled_run "$piped-h" "$again" $sig grep -q 'CTRL-C' "$again"
  grep -q '^End test by pressing CTRL-C$' "$again" || fail "run before SIG$sig: the camera did not open"
  grep -q '^Test ran for ' "$again" || fail "SIG$sig: no report"
  [ "$rc" -eq 0 ] || fail "SIG$sig: exit $rc"
done
rm -f "$camlog" "$first" "$again"
scripts/netns-rig remove "$piped" >/dev/null 2>&1
wait

# CTRL-C while grabprobe opens the camera, which holds back each acknowledge for 100 ms so that
# the open lasts seconds: the run ends before the grab, with the report and exit 1 (nothing was
# grabbed), and the camera released, so that a run started at once opens it rather than being
# told that it is in use until the heartbeat time-out.
scripts/netns-rig create "$slow" 10.72.5.0/24 1 >/dev/null || fail "rig $slow"
ctl=$(mktemp -u) && mkfifo "$ctl" && camlog=$(mktemp) && first=$(mktemp) && again=$(mktemp) ||
  exit 1
scripts/netns-rig cam "$slow" 0 "$bin/camsim" --verbose --ack-delay 100 <"$ctl" >"$camlog" 2>&1 &
exec 3>"$ctl" # camsim's control input, held open until the end
for _ in $(seq 300); do grep -q '^camsim: serving' "$camlog" && break; sleep 0.1; done
# The open is under way once grabprobe has written to the camera: its first write takes control.
signalled_run "$slow-h" "$first" INT grep -q '^camsim: cmd 0x0082 ' "$camlog"
grep -q 'CTRL-C' "$first" && fail "CTRL-C in the open: the open ended before the signal came"
grep -q '^Test ran for ' "$first" || fail "CTRL-C in the open: no report"
grep -qE '^#grabbed: 0, ' "$first" || fail "CTRL-C in the open: totals line"
[ "$rc" -eq 1 ] || fail "CTRL-C in the open: exit $rc"
echo "ack-delay 0" >&3
signalled_run "$slow-h" "$again" INT grep -q 'CTRL-C' "$again"
grep -q '^End test by pressing CTRL-C$' "$again" ||
  fail "run after CTRL-C in the open: the camera did not open"
[ "$rc" -eq 0 ] || fail "run after CTRL-C in the open: exit $rc"
exec 3>&-
rm -f "$ctl" "$camlog" "$first" "$again"
scripts/netns-rig remove "$slow" >/dev/null 2>&1
wait

# A rig without a camera: a clear message and exit 1, not an empty success.
scripts/netns-rig create "$empty" 10.72.3.0/24 1 >/dev/null || fail "rig $empty"
out=$(ip netns exec "$empty-h" "${pin[@]}" "$bin/grabprobe" 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 1 ] || fail "no camera: exit $rc"
grep -q 'No cameras found\.' <<<"$out" || fail "no camera: no reason given"
scripts/netns-rig remove "$empty" >/dev/null 2>&1
exit $failed
