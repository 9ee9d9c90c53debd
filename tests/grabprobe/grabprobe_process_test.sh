#!/usr/bin/env bash
# grabprobe as a process against the stub producer (a rangegate.cti of the tests' own, which
# logs every camera register write):
#  - the options reach the camera in order, before the acquisition starts;
#  - a camera that stops streaming gives "Grab timeout!", the final report and exit 1;
#  - lost frames are counted in the interval and the final reports;
#  - a wait that keeps failing ends the run at the first failure, with one message each;
#  - SIGINT, SIGTERM and SIGHUP end a run with exit 0 and the report, the camera closed; one
#    that is ignored at start (nohup, a script's background job) stays ignored;
#  - a report that cannot be written (stdout on /dev/full, closed, or a pipe whose reader has
#    gone) is an error on stderr and exit 1, the camera stopped and closed;
#  - an unknown option, a stray word or an unknown operating mode prints the help and exits 1
#    without loading the producer;
#  - under `env -i` from another folder it finds the producer beside it (RUNPATH $ORIGIN).
set -uo pipefail
grabprobe=$1 stubdir=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Options in order, then a camera that goes quiet after 5 frames, of which it loses every
# other one (ids 1, 3, 5, 7, 9).
log=$work/writes.log
out=$(cd "$work" && NORVEX_VIREO_BIN64=$stubdir RG_STUB_LOG=$log RG_STUB_FRAMES=5 \
      RG_STUB_ID_STEP=2 "$grabprobe" -m ShortRange --enable-spatial-filter 0 2>"$work/err")
rc=$?
echo "$out"; cat "$work/err"
[ "$rc" -eq 1 ] || fail "quiet camera: exit $rc"
grep -q 'Grab timeout!$' "$work/err" || fail "no 'Grab timeout!'"
grep -q '^End test by pressing CTRL-C$' <<<"$out" || fail "no start line"
grep -q '^-\{50\}$' <<<"$out" || fail "no rule line"
grep -qE '^Test ran for 0h 0m [5-9]s$' <<<"$out" || fail "duration line"
grep -qE '^#grabbed: 5, [0-9.]+ fps, [0-9.]+ MiB/s\. 0 errors\.$' <<<"$out" || fail "totals line"
[ "$(tail -n 1 <<<"$out")" = "#missed: 4 frames." ] || fail "missed line"
[ "$(grep -c ' missed 1images$' "$work/err")" -eq 4 ] || fail "lines of missed frames"
expected="write OperatingMode = 3
write FilterSpatial = 0
write FilterTemporal = 1
write OutlierRemoval = 1
write TLParamsLocked = 1
write AcquisitionStart = 1
write AcquisitionStop = 1
write TLParamsLocked = 0
GCCloseLib
unloaded"
[ "$(cat "$log")" = "$expected" ] || { fail "register writes:"; cat "$log"; }

# No camera: the message, exit 1, and the producer closed before its static objects go.
rm -f "$log"
out=$(NORVEX_VIREO_BIN64=$stubdir RG_STUB_LOG=$log RG_STUB_DEVICES=0 "$grabprobe" 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 1 ] || fail "no camera: exit $rc"
grep -q '^Exception occurred: No cameras found\.' <<<"$out" || fail "no camera: message"
[ "$(cat "$log")" = "$(printf 'GCCloseLib\nunloaded')" ] || { fail "close order:"; cat "$log"; }

# A wait that fails at once, every time: one "Grab error. " line, then the run ends with the
# producer's reason, rather than a hundred errors in a burst.
out=$(NORVEX_VIREO_BIN64=$stubdir RG_STUB_FAIL=EventGetData timeout 60 "$grabprobe" 2>"$work/err")
rc=$?
echo "$out"; cat "$work/err"
[ "$rc" -eq 1 ] || fail "failing wait: exit $rc"
[ "$(grep -c 'Grab error\. $' "$work/err")" -eq 1 ] || fail "failing wait: not one 'Grab error. ' line"
grep -q '^Exception occurred: Failed to wait for a new buffer: EventGetData refused by the script' \
  "$work/err" || fail "failing wait: no reason"

# SIGINT, SIGTERM and SIGHUP (the terminal closed) end a clean run with exit 0, the report, and
# the camera stopped and closed. The SIGINT run lasts past the first 10 s interval: its report
# has the lost frames too. grabprobe starts with SIGINT at its default, as from a terminal: a
# background job of this script starts with it ignored, and grabprobe keeps it so.
for sig in INT TERM HUP; do
  rm -f "$log"
  pause=0.5 step=1
  [ $sig = INT ] && pause=11 step=2
  NORVEX_VIREO_BIN64=$stubdir RG_STUB_LOG=$log RG_STUB_FRAME_US=20000 RG_STUB_ID_STEP=$step \
    env --default-signal=INT "$grabprobe" >"$work/sig.out" 2>"$work/sig.err" &
  pid=$!
  for _ in $(seq 100); do grep -q 'CTRL-C' "$work/sig.out" && break; sleep 0.1; done
  sleep $pause
  kill -$sig $pid
  wait $pid
  rc=$?
  cat "$work/sig.out"
  [ "$rc" -eq 0 ] || fail "SIG$sig: exit $rc"
  grep -qE '^#grabbed: [1-9][0-9]*, .* 0 errors\.$' "$work/sig.out" || fail "SIG$sig: totals line"
  closed=$(printf 'write AcquisitionStop = 1\nwrite TLParamsLocked = 0\nGCCloseLib\nunloaded')
  [ "$(tail -n 4 "$log")" = "$closed" ] || { fail "SIG$sig: camera not closed:"; tail -n 4 "$log"; }
  if [ $sig = INT ]; then
    t='[0-9-]+ [0-9:]+: '
    grep -A1 -E "^$t#grabbed: " "$work/sig.out" | grep -qE "^$t#missed: [1-9][0-9]* frames\.$" ||
      fail "SIGINT: no interval line of missed frames"
    grep -qE '^#missed: [1-9][0-9]* frames\.$' "$work/sig.out" || fail "SIGINT: no missed total"
  fi
done

# A signal ignored at start stays ignored, and the others still end the run: under nohup
# (SIGHUP), as a background job of a script (SIGINT: bash ignores it there, in every row) and with
# SIGTERM ignored by the caller. Every other frame is lost, so each frame grabbed is a line on
# stderr: after the ignored signal the run goes on while those lines keep coming.
while read -r ignored end launcher; do
  NORVEX_VIREO_BIN64=$stubdir RG_STUB_FRAME_US=20000 RG_STUB_ID_STEP=2 \
    $launcher "$grabprobe" >"$work/ign.out" 2>"$work/ign.err" &
  pid=$!
  for _ in $(seq 100); do
    grep -q 'CTRL-C' "$work/ign.out" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  kill -$ignored $pid
  # A run that takes the signal grabs at most one frame more.
  frames=$(($(grep -c ' missed 1images$' "$work/ign.err") + 3))
  for _ in $(seq 300); do
    [ "$(grep -c ' missed 1images$' "$work/ign.err")" -ge $frames ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  kill -0 $pid 2>/dev/null || fail "SIG$ignored ignored at start (${launcher:-background job}) ended the run"
  kill -$end $pid 2>/dev/null
  wait $pid
  rc=$?
  cat "$work/ign.out"
  [ "$rc" -eq 0 ] || fail "SIG$end with SIG$ignored ignored: exit $rc"
  grep -q '^Test ran for ' "$work/ign.out" || fail "SIG$end with SIG$ignored ignored: no report"
done <<'EOF'
HUP TERM nohup
INT HUP
TERM HUP env --ignore-signal=TERM
EOF

# A report that cannot be written ends the run at the first failed write with a message and
# exit 1: on /dev/full before the grab starts, in a pipe whose reader took one line at the first
# interval report (the camera stopped first). With stdout closed the producer is never loaded,
# so nothing it opens can take stdout's descriptor. The camera streams without end, so a run
# that goes on is cut by the time-out.
stopped=$(printf 'write AcquisitionStop = 1\nwrite TLParamsLocked = 0\nGCCloseLib\nunloaded')
for where in full pipe closed; do
  rm -f "$log"
  export NORVEX_VIREO_BIN64=$stubdir RG_STUB_LOG=$log RG_STUB_FRAME_US=20000
  case $where in
    full) timeout 60 "$grabprobe" >/dev/full 2>"$work/lost.err"; rc=$?
          reason='No space left on device' closed=$(printf 'GCCloseLib\nunloaded') ;;
    pipe) timeout 60 "$grabprobe" 2>"$work/lost.err" | head -n 1 >/dev/null; rc=${PIPESTATUS[0]}
          reason='Broken pipe' closed=$stopped ;;
    closed) timeout 60 "$grabprobe" >&- 2>"$work/lost.err"; rc=$?
            reason='standard output is closed' closed= ;;
  esac
  unset NORVEX_VIREO_BIN64 RG_STUB_LOG RG_STUB_FRAME_US
  cat "$work/lost.err"
  [ "$rc" -eq 1 ] || fail "stdout $where: exit $rc"
  [ "$(cat "$work/lost.err")" = "Cannot write the report: $reason" ] || fail "stdout $where: message"
  if [ -z "$closed" ]; then
    [ ! -e "$log" ] || fail "stdout $where: the producer was loaded"
  else
    [ "$(tail -n "$(wc -l <<<"$closed")" "$log")" = "$closed" ] ||
      { fail "stdout $where: camera not closed:"; cat "$log"; }
    [ $where = full ] && grep -q AcquisitionStart "$log" && fail "stdout $where: the grab started"
  fi
done

# An unknown option, a stray word or an operating mode the camera does not have: the message,
# help, exit 1, and the producer is never loaded.
while IFS='|' read -r bad message; do
  LD_DEBUG=files NORVEX_VIREO_BIN64=$stubdir RG_STUB_FRAMES=1 timeout 60 "$grabprobe" $bad \
    </dev/null >"$work/bad.out" 2>"$work/bad.err"
  rc=$?
  [ "$rc" -eq 1 ] || fail "$bad: exit $rc"
  grep -qF -- "$message" "$work/bad.err" || { fail "$bad: no message"; cat "$work/bad.err"; }
  grep -q '^Options:' "$work/bad.out" || fail "$bad: no help"
  grep -q 'rangegate.cti' "$work/bad.err" && fail "$bad: the producer was loaded"
done <<'EOF'
--no-such-option|unrecognised option '--no-such-option'
stray|too many positional options
-m Foo|the argument ('Foo') for option '--operating-mode' is invalid. Valid values: LongRangeHQ, LongRange, MidRange, ShortRange
EOF

# env -i, another folder, the producer beside the program.
mkdir "$work/app" "$work/elsewhere"
cp "$grabprobe" "$work/app/grabprobe"
cp "$stubdir/rangegate.cti" "$work/app/rangegate.cti"
(cd "$work/elsewhere" && exec env -i RG_STUB_FRAME_US=20000 LD_DEBUG=files "$work/app/grabprobe" \
   >"$work/envi.out" 2>"$work/envi.err") &
sub=$!
for _ in $(seq 100); do grep -q 'CTRL-C' "$work/envi.out" 2>/dev/null && break; sleep 0.1; done
kill -INT $sub
wait $sub
rc=$?
cat "$work/envi.out"
[ "$rc" -eq 0 ] || fail "env -i: exit $rc"
grep -q "file=$work/app/rangegate.cti" "$work/envi.err" || fail "env -i: producer not loaded from beside the program"
exit $failed
