#!/usr/bin/env bash
# scripts/demo viewer in its headless form, in a rig of this run's own: it exits 0, says that
# depthscope loaded the producer of this build (whatever the caller's environment names), names
# the screenshot, ends with the summary's line saying that the views showed the camera's data,
# and the screenshot is a PNG of the main window in which each view (point cloud, range map,
# intensity image) shows data in its own part. The demo waits for that itself, however long a
# busy machine takes to draw (up to its time-out). One view without data fails the check, naming
# that view, whatever the others show: the screenshot with the point cloud's picture black (as a
# busy machine left it once, beside a full range map) or the intensity image plain gray. Views
# that never show enough data (here: more data pixels than a view has) end the step with exit 1
# and a line per view saying so, and the screenshot of what they showed is still written.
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
views=$(scripts/demo viewer-check "$shot" 2>&1) || fail "the views do not all show data: $views"
echo "screenshot: $width x $height; $views"
for name in "point cloud" "range map" "intensity image"; do
  grep -qE "^$name: [0-9]+ data pixels in " <<<"$views" || fail "no $name view checked: $views"
done

# One view without data: its picture painted over in the screenshot.
pngtopnm "$shot" >"$work/shot.pnm"
while IFS=: read -r name colour; do
  read -r w h l t < <(sed -nE "s/^$name: [0-9]+ data pixels in ([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)\$/\1 \2 \3 \4/p" <<<"$views")
  fixture="$work/${name// /-}-blank.png"
  ppmmake "$colour" "$w" "$h" | pnmpaste - "$l" "$t" "$work/shot.pnm" | pnmtopng >"$fixture"
  out=$(scripts/demo viewer-check "$fixture" 2>&1)
  rc=$?
  echo "$out"
  [ "$rc" -eq 1 ] || fail "$name without data: the check exited $rc, not 1"
  grep -qxF "demo: depthscope's $name view showed no data (0 data pixels in it, 10000 wanted); what the views showed: $fixture" <<<"$out" ||
    fail "$name without data: no line naming that view"
  [ "$(grep -c "view showed no data" <<<"$out")" -eq 1 ] || fail "$name without data: other views named"
done <<'EOF'
point cloud:rgb:00/00/00
intensity image:rgb:35/35/35
EOF

# Views that do not show the data within the time-out: a failure, said plainly.
rm -f "$shot"
out=$(RG_DEMO_BIN="$bin" RG_DEMO_VIEWER_MODE=shot RG_DEMO_SCREENSHOT="$shot" RG_DEMO_VIEWER_TIMEOUT=30 \
      RG_DEMO_VIEWER_FRAMES=1 RG_DEMO_VIEWER_DATA_PIXELS=100000000 \
      RG_DEMO_VIEWER_RIG="$(scripts/netns-rig unique rgdw $$)" \
      RG_DEMO_VIEWER_SUBNET=10.74.2.0/24 RG_DEMO_SEED=74 scripts/demo viewer 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 1 ] || fail "views without enough data: the viewer step exited $rc, not 1"
for name in "point cloud" "range map" "intensity image"; do
  grep -qE "^demo: depthscope's $name view showed no data within 30 s \([0-9]+ data pixels in it, 100000000 wanted\); what the views showed: $shot\$" <<<"$out" ||
    fail "views without enough data: no line saying so of the $name view"
done
[ -s "$shot" ] || fail "views without enough data: no screenshot of what they showed"
grep -q "screenshot of the main window" <<<"$out" && fail "views without enough data: a success line"
exit 0
