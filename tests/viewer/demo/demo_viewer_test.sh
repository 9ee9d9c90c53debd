#!/usr/bin/env bash
# scripts/demo viewer in its headless form, in a rig of this run's own: it exits 0, says that
# depthscope loaded the producer of this build (whatever the caller's environment names), names
# the screenshot, ends with the summary's line saying that the views showed the camera's data,
# and the screenshot is a PNG of the main window whose views show data: camsim's scene lies in
# the near, warm part of the range colour ramp, so the colour range map and point cloud fill a
# large area with red to yellow pixels, of which the window without data has none (its colours
# are grays, the purple title bars and small icons). The demo waits for that itself, however
# long a busy machine takes to draw (up to its time-out). Views that never show enough data
# (here: more red to yellow pixels than the window has) end the step with exit 1 and a line
# saying so, and the screenshot of what they showed is still written.
set -uo pipefail
src=$1 bin=$2
cd "$src"
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
  echo "network-namespace test skipped: needs root and ip"
  exit 77
fi
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shot="$work/depthscope.png"
out=$(RG_DEMO_BIN="$bin" RG_DEMO_VIEWER_MODE=shot RG_DEMO_SCREENSHOT="$shot" RG_DEMO_VIEWER_TIMEOUT=240 \
      RG_DEMO_VIEWER_RIG="$(scripts/netns-rig unique rgdv $$)" \
      RG_DEMO_VIEWER_SUBNET=10.74.1.0/24 RG_DEMO_SEED=74 scripts/demo viewer 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 0 ] || fail "viewer step exited $rc"
grep -qxF "depthscope loaded $(realpath "$bin/rangegate.cti")" <<<"$out" ||
  fail "no line saying that depthscope loaded the producer of this build"
grep -qxF "screenshot of the main window: $shot" <<<"$out" || fail "no screenshot line"
grep -qxF "  viewer     depthscope: ran under Xvfb until its views showed the simulated camera's data (30 frames or more sent); screenshot of its main window: $shot" <<<"$out" ||
  fail "no summary line saying that the views showed the camera's data"
[ -s "$shot" ] || fail "no screenshot file"
# "stdin: PPM raw, 1440 by 900  maxval 255"
read -r width height < <(pngtopnm "$shot" | pnmfile | sed -E 's/.* ([0-9]+) by ([0-9]+).*/\1 \2/')
[ "${width:-0}" -ge 800 ] && [ "${height:-0}" -ge 600 ] ||
  fail "the screenshot is ${width:-?} x ${height:-?}, not the main window"
# ppmhist lines: red green blue luminance count
warm=$(pngtopnm "$shot" | ppmhist -noheader | awk '$1 > 150 && $3 < 80 { n += $NF } END { print n + 0 }')
echo "screenshot: $width x $height, $warm red to yellow pixels"
[ "$warm" -ge 20000 ] || fail "the views show no data ($warm red to yellow pixels)"

# Views that do not show the data within the time-out: a failure, said plainly.
rm -f "$shot"
out=$(RG_DEMO_BIN="$bin" RG_DEMO_VIEWER_MODE=shot RG_DEMO_SCREENSHOT="$shot" RG_DEMO_VIEWER_TIMEOUT=30 \
      RG_DEMO_VIEWER_FRAMES=1 RG_DEMO_VIEWER_DATA_PIXELS=100000000 \
      RG_DEMO_VIEWER_RIG="$(scripts/netns-rig unique rgdw $$)" \
      RG_DEMO_VIEWER_SUBNET=10.74.2.0/24 RG_DEMO_SEED=74 scripts/demo viewer 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 1 ] || fail "views without enough data: the viewer step exited $rc, not 1"
grep -qE "^demo: the views of depthscope showed no data within 30 s \([0-9]+ red to yellow pixels, 100000000 wanted\); what they showed: $shot\$" <<<"$out" ||
  fail "views without enough data: no line saying so"
[ -s "$shot" ] || fail "views without enough data: no screenshot of what they showed"
grep -q "screenshot of the main window" <<<"$out" && fail "views without enough data: a success line"
exit 0
