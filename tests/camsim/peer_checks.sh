#!/usr/bin/env bash
# The simulated camera checked against outside peers, in a network-namespace rig of its own.
#   peer_checks.sh arvtool|stream|tshark CAMSIM ARAVIS_STREAM RIG GVCP_PROBE GROUP_STREAM_PROBE
# Exit 77 (skipped) without root or iproute2.
set -uo pipefail

mode=$1 CAMSIM=$2 ARAVIS_STREAM=$3 RIG=$4 PROBE=$5 GROUP_PROBE=$6

if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
  echo "SKIP: needs root and iproute2 for network namespaces"
  exit 77
fi

case "$mode" in
  arvtool) base=rg4arv subnet=10.40.1 ;;
  stream) base=rg4str subnet=10.40.2 ;;
  tshark) base=rg4tsh subnet=10.40.3 ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
name=$("$RIG" unique "$base" $$) || exit 1
work=$(mktemp -d); [ -n "${KEEP_WORK:-}" ] && echo "work: $work"
failures=0
cleanup() { "$RIG" remove "$name" >/dev/null 2>&1; [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"; }
trap cleanup EXIT
"$RIG" remove "$name" >/dev/null 2>&1 # left over from an interrupted run with our pid
"$RIG" create "$name" "$subnet.0/24" 2 >/dev/null || { echo "cannot create the rig"; exit 1; }
cam0=$subnet.10 cam1=$subnet.11

check() { # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
host() { timeout 60 ip netns exec "$name-h" "$@"; }

# A camera is hardware of its own: camsim runs at a real-time priority (below Aravis's receive
# thread), so that a machine whose every core is busy does not stall it in mid-frame, which
# Aravis would take for lost packets.
CAMERA_PRIORITY=()
command -v chrt >/dev/null && chrt --fifo 5 true 2>/dev/null && CAMERA_PRIORITY=(chrt --fifo 5)

# Starts camsim in camera namespace $1 with the options after it and waits until it serves.
start_camera() {
  local idx=$1; shift
  stop_camera "$idx"
  ip netns exec "$name-c$idx" "${CAMERA_PRIORITY[@]}" "$CAMSIM" "$@" </dev/null >"$work/cam$idx.log" 2>&1 &
  local i
  for i in $(seq 300); do # up to 15 s on a loaded machine
    grep -q "serving" "$work/cam$idx.log" && return 0
    sleep 0.05
  done
  echo "camera $idx did not start:"; cat "$work/cam$idx.log"; return 1
}
stop_camera() {
  local p
  for p in $(ip netns pids "$name-c$1"); do kill "$p" 2>/dev/null; done
  for p in $(seq 200); do [ -z "$(ip netns pids "$name-c$1")" ] && return 0; sleep 0.05; done
}

# Aravis's stream check (aravis_stream, arguments as its own) on camera 0, started with the
# options in CAMERA_OPTS. Exit 3 means Aravis ran out of buffers because the machine held its
# consumer back: that run says nothing about the camera, so the camera starts afresh (drop rules
# name block ids) and the check runs again, at most twice more.
stream_check() {
  local try rc=1
  for try in 1 2 3; do
    start_camera 0 "${CAMERA_OPTS[@]}" || return 1
    host "$ARAVIS_STREAM" "$cam0" "$@"
    rc=$?
    [ $rc -eq 3 ] || return $rc
    echo "  (Aravis ran out of buffers on a busy machine: run again)"
  done
  return $rc
}

contains_all() { # file, words...
  local f=$1 w; shift
  for w in "$@"; do grep -qw -- "$w" "$f" || { echo "  missing: $w"; return 1; }; done
}

if [ "$mode" = arvtool ]; then
  start_camera 0 || exit 1
  start_camera 1 --serial CS000002 --xml-zip --user-name left || exit 1
  host arv-tool-0.8 >"$work/list" 2>&1
  check "discovers both cameras" contains_all "$work/list" "Norvex-vireo-3d-640-CS000001" "Norvex-vireo-3d-640-CS000002"
  check "answers at their addresses" grep -q "($cam1)" "$work/list"

  for dest in "$cam0" "$subnet.255" 255.255.255.255; do
    host "$PROBE" "$subnet.1" "$dest" >"$work/probe" 2>&1
    want=2; [ "$dest" = "$cam0" ] && want=1
    check "discovery to $dest: $want answer(s)" [ "$(grep -c vireo-3d-640 "$work/probe")" -eq "$want" ]
  done
  # A host in another subnet is answered only by broadcast, and only when it allows that.
  ip netns exec "$name-h" ip addr add 10.40.9.1/24 dev br0
  host "$PROBE" 10.40.9.1 255.255.255.255 >"$work/probe" 2>&1
  check "no unicast answer to a host in another subnet" [ "$(grep -c vireo-3d-640 "$work/probe")" -eq 0 ]
  host "$PROBE" 10.40.9.1 255.255.255.255 500 allow-broadcast >"$work/probe" 2>&1
  check "a broadcast answer to a host in another subnet that allows it" \
    [ "$(grep -c vireo-3d-640 "$work/probe")" -eq 2 ]
  ip netns exec "$name-h" ip addr del 10.40.9.1/24 dev br0
  start_camera 1 --discovery-delay 300 --serial CS000002 || exit 1
  host "$PROBE" "$subnet.1" "$subnet.255" 150 >"$work/probe" 2>&1
  check "a discovery delay holds the answer back" [ "$(grep -c vireo "$work/probe")" -eq 1 ]
  start_camera 1 --serial CS000002 --xml-zip --user-name left || exit 1

  host arv-tool-0.8 -a "$cam0" features >"$work/features" 2>&1
  check "lists the features the host relies on" contains_all "$work/features" \
    PayloadSize TLParamsLocked AcquisitionStart AcquisitionStop OperatingMode FilterSpatial \
    FilterTemporal OutlierRemoval DepthMin DepthMax Rectification ComponentSelector ComponentEnable \
    PixelFormat DeviceSFNCVersionMajor SequenceEnable SequenceSetTotalNumber SequenceSetIndex \
    SequenceSetLoad SequenceSetStore SequencerMode SequencerConfigurationMode SequencerSetSelector \
    SequencerSetLoad SequencerSetSave DeviceCalibOffset ProcessingMode ExposureAuto \
    ExposureTimeSelector ExposureTime GevSCPSPacketSize GevHeartbeatTimeout
  typed() { # file, then "Kind Name" pairs: arv-tool prints "Kind : [access] 'Name'"
    local f=$1 t; shift
    for t in "$@"; do
      grep -Eq "^ *${t% *} +: \[[A-Z]+\] '${t#* }'\$" "$f" || { echo "  not a ${t% *}: ${t#* }"; return 1; }
    done
  }
  check "features have the types the host uses" typed "$work/features" "IntReg PayloadSize" \
    "Integer TLParamsLocked" "Command AcquisitionStart" "Command AcquisitionStop" \
    "Enumeration OperatingMode" "Boolean FilterSpatial" "Boolean FilterTemporal" "Boolean OutlierRemoval" \
    "Integer DepthMin" "Integer DepthMax" "Enumeration Rectification" "Enumeration ComponentSelector" \
    "Boolean ComponentEnable" "Enumeration PixelFormat" "IntReg DeviceSFNCVersionMajor" \
    "Boolean SequenceEnable" "IntReg SequenceSetTotalNumber" "Integer SequenceSetIndex" \
    "Command SequenceSetLoad" "Command SequenceSetStore" "Enumeration SequencerMode" \
    "Enumeration SequencerConfigurationMode" "Integer SequencerSetSelector" "Command SequencerSetLoad" \
    "Command SequencerSetSave"
  check "every enumeration entry the host writes" contains_all "$work/features" \
    LongRangeHQ LongRange MidRange ShortRange Range Intensity Confidence Coord3D_ABC32f

  host arv-tool-0.8 -a "$cam0" control PayloadSize Width Height DeviceVendorName DeviceModelName \
    DepthMax DeviceSFNCVersionMajor >"$work/read" 2>&1
  check "reads PayloadSize = width x height x 14" grep -q "PayloadSize = 4300800" "$work/read"
  check "reads the identity" contains_all "$work/read" Norvex vireo-3d-640
  host arv-tool-0.8 -a "$cam0" control OperatingMode=ShortRange FilterSpatial=false Width=320 \
    >"$work/write" 2>&1
  host arv-tool-0.8 -a "$cam0" control OperatingMode DepthMax FilterSpatial PayloadSize >"$work/after" 2>&1
  check "a write of OperatingMode shows in DepthMax" grep -q "DepthMax = 1500" "$work/after"
  check "writes stay" contains_all "$work/after" ShortRange
  check "a write of FilterSpatial stays" grep -qx "FilterSpatial = false" "$work/after"
  check "a write of Width shows in PayloadSize" grep -q "PayloadSize = 2150400" "$work/after"
  check "a refused value is refused" bash -c "! timeout 30 ip netns exec $name-h arv-tool-0.8 -a $cam0 control PixelFormat=Mono16 2>&1 | grep -q 'PixelFormat = Mono16'"

  host arv-tool-0.8 -a "$cam0" genicam >"$work/xml0" 2>&1
  host arv-tool-0.8 -a "$cam1" genicam >"$work/xml1" 2>&1
  check "serves its XML" grep -q "<RegisterDescription" "$work/xml0"
  check "serves the same XML zipped" cmp -s "$work/xml0" "$work/xml1"
  # Without the schema files (not part of the tree) this check alone is skipped, in one line.
  what="its XML, as a host reads it, is valid against the GenApi schema"
  "$(dirname "$0")/../support/validate-genapi-xml" "$work/xml0" >"$work/schema" 2>&1
  case $? in
    0) echo "ok   $what" ;;
    77) echo "skip $what: $(cat "$work/schema")" ;;
    *) cat "$work/schema"; echo "FAIL $what"; failures=$((failures + 1)) ;;
  esac
  host arv-tool-0.8 -a "$cam1" control DeviceUserID DeviceSerialNumber >"$work/read1" 2>&1
  check "reads the second camera's names" contains_all "$work/read1" left CS000002

  # While one host streams (and holds control), another may read but not write. The stream
  # says when it controls the camera and keeps control until its input closes, however long a
  # busy machine makes the second host take.
  start_camera 0 --width 160 --height 120 --frame-rate 10 || exit 1
  mkfifo "$work/hold"
  host "$ARAVIS_STREAM" "$cam0" 40 0 hold <"$work/hold" >"$work/stream" 2>&1 &
  spid=$!
  exec 8>"$work/hold"
  for i in $(seq 600); do
    grep -q "aravis_stream: controlling" "$work/stream" && break
    kill -0 "$spid" 2>/dev/null || break
    sleep 0.1
  done
  host arv-tool-0.8 -a "$cam0" control Width OperatingMode=ShortRange >"$work/monitor" 2>&1
  exec 8>&-
  wait "$spid"
  check "a second host reads while the first controls" grep -q "Width = 160" "$work/monitor"
  check "a second host may not write" grep -q "access-denied" "$work/monitor"
  check "the first host's stream went on" grep -q "exact 40 bad 0" "$work/stream"
fi

if [ "$mode" = stream ]; then
  run() { # description, camera options..., then -- and aravis_stream arguments
    local what=$1; shift
    local opts=()
    while [ "$1" != -- ]; do opts+=("$1"); shift; done
    shift
    CAMERA_OPTS=("${opts[@]}")
    stream_check "$@" >"$work/out" 2>&1
    local rc=$?
    sed 's/^/  /' "$work/out"
    if [ $rc -eq 0 ]; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
  }
  # Frames far smaller than Aravis's socket buffer (which the system caps) and a slow link keep
  # a busy machine from losing packets the test did not ask to lose: Aravis cannot ask for a lost
  # tail, since it counts a frame's packets from PayloadSize (the producer's larger size).
  small=(--width 160 --height 120)
  # Full-size frames outgrow that buffer: the camera loses nothing on purpose there ("lossless"),
  # so a frame Aravis gave up after missing packets was lost by its starved receiver and is made
  # good by a later one; a wrong or missing frame still fails.
  run "full-size frames, byte-exact" --link-mbps 100 --frame-rate 8 -- 12 0 lossless
  run "random loss: resends answered, frames complete" "${small[@]}" --loss 0.03 --loss-spares-tail --seed 3 -- 30 20
  run "dropped leaders and middle packets come back" --link-mbps 100 --frame-rate 8 --drop 2:0 --drop 3:5-40 --drop 4:400 -- 6 38
  run "64-bit block ids" "${small[@]}" --extended-ids-only --first-block-id 4294967290 --loss 0.02 --loss-spares-tail -- 12 1
  run "16-bit block ids wrap past 65535" "${small[@]}" --first-block-id 65530 -- 12
  run "reordered and duplicated packets, zipped XML" "${small[@]}" --reorder 8 --duplicate 0.05 --xml-zip -- 20
  run "other image size and lens" --width 320 --height 240 --fx 300 --fy 310 --cx 150.5 --cy 118 -- 10
  run "FrameEnd events reach the host and are acknowledged" "${small[@]}" --frame-events -- 20 0 events

  # A frame lost with its resends leaves Aravis no buffer to hand out: the check must still see it.
  CAMERA_OPTS=("${small[@]}" --drop '3:0-t*')
  stream_check 8 >"$work/out" 2>&1
  rc=$?
  sed 's/^/  /' "$work/out"
  check "a frame lost for good fails the stream check" \
    [ "$rc" -eq 1 -a "$(grep -c -e 'jumped from 2 to 4' -e 'n_missing_frames = 1' "$work/out")" -eq 2 ]

  # A stream channel aimed at a multicast group or a broadcast address reaches every listener.
  start_camera 0 "${small[@]}" || exit 1
  for dest in 239.40.2.1 "$subnet.255" 255.255.255.255; do
    host "$GROUP_PROBE" "$cam0" "$dest" 10 >"$work/group" 2>&1
    rc=$?
    sed 's/^/  /' "$work/group"
    check "stream to $dest reaches two listeners" [ "$rc" -eq 0 ]
  done
fi

if [ "$mode" = tshark ]; then
  CAMERA_OPTS=(--width 160 --height 120 --loss 0.02 --loss-spares-tail --frame-events)
  start_camera 0 "${CAMERA_OPTS[@]}" || exit 1
  cap=$work/cap.pcapng
  ip netns exec "$name-h" tshark -q -i br0 -w "$cap" >"$work/tshark.log" 2>&1 &
  tpid=$!
  for i in $(seq 300); do [ -s "$cap" ] && break; sleep 0.05; done
  sleep 0.3
  host arv-tool-0.8 >/dev/null 2>&1
  host arv-tool-0.8 -a "$cam0" control Width OperatingMode=MidRange >/dev/null 2>&1
  stream_check 30 1 events >"$work/out" 2>&1
  stream_rc=$?
  cat "$work/out"
  # the same with 64-bit block ids, events then in their extended form
  CAMERA_OPTS=(--width 160 --height 120 --extended-ids-only --first-block-id 4294967294 --frame-events)
  stream_check 30 0 events >"$work/out64" 2>&1
  stream64_rc=$?
  cat "$work/out64"
  sleep 2 # lets tshark write out what it has taken in, also on a loaded machine
  kill "$tpid" 2>/dev/null; wait "$tpid" 2>/dev/null
  # (the last run's ports, when a run was repeated)
  sport=$(sed -n 's/.*stream-port \([0-9]*\).*/\1/p' "$work/out" | tail -1)
  sport64=$(sed -n 's/.*stream-port \([0-9]*\).*/\1/p' "$work/out64" | tail -1)
  eport=$(sed -n 's/.*event-port \([0-9]*\).*/\1/p' "$work/out" | tail -1)
  eport64=$(sed -n 's/.*event-port \([0-9]*\).*/\1/p' "$work/out64" | tail -1)
  check "stream ran" [ "$stream_rc" -eq 0 ]
  check "stream with 64-bit block ids ran" [ "$stream64_rc" -eq 0 ]
  decode=(-d "udp.port==$sport,gvsp" -d "udp.port==$sport64,gvsp" -d "udp.port==$eport,gvcp" -d "udp.port==$eport64,gvcp")
  count() { tshark -r "$cap" "${decode[@]}" -Y "$1" 2>/dev/null | wc -l; }
  gvcp=$(count gvcp) gvsp=$(count gvsp) malformed=$(count "_ws.malformed || _ws.expert.severity == error")
  echo "  gvcp $gvcp gvsp $gvsp malformed/error $malformed"
  check "GVCP dissected" [ "$gvcp" -gt 100 ]
  check "GVSP dissected" [ "$gvsp" -gt 3000 ]
  check "64-bit block ids dissected" [ "$(count 'gvsp.blockid64 > 4294967295')" -gt 1000 ]
  check "no malformed packets" [ "$malformed" -eq 0 ]
  check "discovery answered" [ "$(count 'gvcp.ack == 0x0003')" -ge 1 ]
  # Resend requests leave from the stream port, so they are looked for without its decode rule.
  check "resend requests seen" [ "$(tshark -r "$cap" -Y 'gvcp.cmd.command == 0x0040' 2>/dev/null | wc -l)" -ge 1 ]
  check "events seen" [ "$(count 'gvcp.cmd.command == 0x00c0')" -ge 5 ]
  check "event acknowledges seen" [ "$(count 'gvcp.ack == 0x00c1')" -ge 5 ]
  check "events with 64-bit block ids seen" \
    [ "$(count 'gvcp.cmd.command == 0x00c0 && gvcp.cmd.flag.64bitid == 1 && gvcp.cmd.event.devicespecificid == 0x9001 && gvcp.event_timestamp >= 4294967294')" -ge 5 ]
  check "leaders seen" [ "$(count 'gvsp.format == 1')" -ge 30 ]
  check "trailers seen" [ "$(count 'gvsp.format == 2')" -ge 30 ]
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
