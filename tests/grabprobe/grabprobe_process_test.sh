#!/usr/bin/env bash
# grabprobe as a process against the stub producer (a rangegate.cti of the tests' own, which
# logs every camera register write):
#  - the options reach the camera in order, before the acquisition starts;
#  - a camera that stops streaming gives "Grab timeout!", the final report and exit 1;
#  - SIGINT ends a run with exit 0 and the report;
#  - an unknown option prints the help and exits 1 without loading the producer;
#  - under `env -i` from another folder it finds the producer beside it (RUNPATH $ORIGIN).
set -uo pipefail
grabprobe=$1 stubdir=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Options in order, then a camera that goes quiet after 5 frames.
log=$work/writes.log
out=$(cd "$work" && NORVEX_VIREO_BIN64=$stubdir RG_STUB_LOG=$log RG_STUB_FRAMES=5 \
      "$grabprobe" -m ShortRange --enable-spatial-filter 0 2>"$work/err")
rc=$?
echo "$out"; cat "$work/err"
[ "$rc" -eq 1 ] || fail "quiet camera: exit $rc"
grep -q 'Grab timeout!$' "$work/err" || fail "no 'Grab timeout!'"
grep -q '^End test by pressing CTRL-C$' <<<"$out" || fail "no start line"
grep -q '^-\{50\}$' <<<"$out" || fail "no rule line"
grep -qE '^Test ran for 0h 0m [5-9]s$' <<<"$out" || fail "duration line"
grep -qE '^#grabbed: 5, [0-9.]+ fps, [0-9.]+ MiB/s\. 0 errors\.$' <<<"$out" || fail "totals line"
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

# SIGINT ends a clean run with exit 0.
NORVEX_VIREO_BIN64=$stubdir RG_STUB_FRAME_US=20000 "$grabprobe" >"$work/int.out" 2>"$work/int.err" &
pid=$!
for _ in $(seq 100); do grep -q 'CTRL-C' "$work/int.out" && break; sleep 0.1; done
sleep 0.5
kill -INT $pid
wait $pid
rc=$?
cat "$work/int.out" "$work/int.err"
[ "$rc" -eq 0 ] || fail "SIGINT: exit $rc"
grep -qE '^#grabbed: [1-9][0-9]*, .* 0 errors\.$' "$work/int.out" || fail "SIGINT: totals line"

# An unknown option: help, exit 1, and the producer is never loaded.
LD_DEBUG=files NORVEX_VIREO_BIN64=$stubdir "$grabprobe" --no-such-option >"$work/bad.out" 2>"$work/bad.err"
rc=$?
[ "$rc" -eq 1 ] || fail "unknown option: exit $rc"
grep -q "unrecognised option '--no-such-option'" "$work/bad.err" || fail "no parser message"
grep -q '^Options:' "$work/bad.out" || fail "no help"
grep -q 'rangegate.cti' "$work/bad.err" && fail "the producer was loaded"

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
