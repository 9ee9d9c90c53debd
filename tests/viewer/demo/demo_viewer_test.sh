#!/usr/bin/env bash
# scripts/demo viewer in its headless form, in a rig of this run's own: it exits 0, says that
# depthscope loaded the producer of this build (whatever the caller's environment names), names
# the screenshot, ends with the summary's line saying that the views showed the camera's data,
# and the screenshot is a PNG of the main window in which each view (point cloud, range map,
# intensity image) shows data in its own part. The demo waits for that itself, however long a
# busy machine takes to draw (up to its time-out). The real window of a viewer that has no
# camera fails the check, naming all three views with no data pixels at all, although its 2D
# views draw a black picture beside a plain margin. One view without data fails the check,
# naming that view, whatever the others show: the screenshot with the point cloud's picture
# black (as a busy machine left it once, beside a full range map), the intensity image plain
# gray, or the intensity view of the window without a camera in place of the one with data, also
# in a picture of the screen where the window lies on a grey or white desktop (the views end at
# the window's frame). The closed-camera banner across the views is no data: the window without a
# camera with the banner over each view fails naming all three. The check reads a file named
# relative to the caller's folder, and says when it cannot read the
# file (exit 3). Views that never show enough data (here: more data pixels than a view has) end
# the step with exit 1 and a line per view saying so, and the screenshot of what they showed is
# still written.
set -uo pipefail

# The rectangle "W H LEFT TOP" of view $1 in the output $2 of scripts/demo viewer-check.
region() {
  sed -nE "s/^$1: [0-9]+ data pixels in ([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)\$/\1 \2 \3 \4/p" <<<"$2"
}

# Run again inside an X server of its own: depthscope of this build, with settings in a fresh
# folder, in the host namespace of rig $2 where no camera answers. Once its main window shows
# its views, with the black picture of the empty intensity view drawn, and two screenshots in a
# row are the same, that screenshot (taken as the demo takes its own) goes to the PNG file $4.
if [ "${1:-}" = --empty-window ]; then
  rig=$2 bin=$3 png=$4 dir=$(dirname "$4")
  mkdir -p "$dir/config" "$dir/tmp" "$dir/runtime"
  chmod 700 "$dir/runtime"
  NORVEX_VIREO_BIN64=$(realpath "$bin") XDG_CONFIG_HOME="$dir/config" TMPDIR="$dir/tmp" \
    XDG_RUNTIME_DIR="$dir/runtime" env -u GENICAM_GENTL64_PATH -u NORVEX_VIREO_BIN \
    ip netns exec "$rig-h" "$bin/depthscope" </dev/null >"$dir/depthscope.out" 2>&1 &
  ds=$! rc=1
  until=$((SECONDS + 240))
  while [ $SECONDS -lt $until ] && kill -0 "$ds" 2>/dev/null; do
    if xwd -silent -name depthscope -out "$dir/shot.xwd" 2>/dev/null &&
       xwdtopnm "$dir/shot.xwd" >"$dir/shot.pnm" 2>/dev/null && pnmtopng "$dir/shot.pnm" >"$png"; then
      read -r w h l t < <(region "intensity image" "$(scripts/demo viewer-check "$png" 2>/dev/null)")
      if [ -n "${t:-}" ] && cmp -s "$dir/shot.pnm" "$dir/last.pnm" &&
         pnmcut -width "$w" -height "$h" -left "$l" -top "$t" "$dir/shot.pnm" | ppmhist -noheader |
         grep -qE '^ *0 +0 +0\s'; then
        rc=0
        break
      fi
      mv "$dir/shot.pnm" "$dir/last.pnm"
    fi
    sleep 0.5
  done
  [ "$rc" -eq 0 ] || { echo "depthscope's window without a camera did not settle:"; cat "$dir/depthscope.out"; }
  kill -TERM "$ds" 2>/dev/null
  wait "$ds" 2>/dev/null
  exit "$rc"
fi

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
# Named relative to the caller's folder, the file is checked all the same; a file that cannot be
# read as a PNG image is said so, with an exit code of its own.
out=$(cd "$work" && "$src/scripts/demo" viewer-check depthscope.png 2>&1) ||
  fail "the check of depthscope.png in the caller's folder failed: $out"
[ "$out" = "$views" ] || fail "the check of depthscope.png in the caller's folder says: $out"
echo "not a picture" >"$work/text.png"
for name in missing.png text.png; do
  out=$(cd "$work" && "$src/scripts/demo" viewer-check "$name" 2>&1)
  rc=$?
  echo "$out"
  [ "$rc" -eq 3 ] || fail "$name: the check exited $rc, not 3"
  grep -q "^demo: cannot read $name as a PNG image: " <<<"$out" || fail "$name: no line saying so"
done

# The real window of a viewer without a camera: its views draw no data.
rig=$(scripts/netns-rig unique rgdn $$)
scripts/netns-rig create "$rig" 10.74.3.0/24 1 >/dev/null || fail "no rig $rig"
trap 'scripts/netns-rig remove "$rig" >/dev/null 2>&1; rm -rf "$work"' EXIT
mkdir "$work/empty"
empty="$work/empty/depthscope.png"
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$0" --empty-window "$rig" "$bin" "$empty" ||
  fail "no screenshot of the window without a camera"
scripts/netns-rig remove "$rig" >/dev/null
# The check of the screenshot $2 ($1 says of what) exits 1 naming each of the three views with no
# data pixels; its output is left in ALL_EMPTY.
all_empty() {
  local rc name
  ALL_EMPTY=$(scripts/demo viewer-check "$2" 2>&1)
  rc=$?
  echo "$1: $ALL_EMPTY"
  [ "$rc" -eq 1 ] || fail "$1: the check exited $rc, not 1"
  for name in "point cloud" "range map" "intensity image"; do
    grep -qxF "demo: depthscope's $name view showed no data (0 data pixels in it, 10000 wanted); what the views showed: $2" <<<"$ALL_EMPTY" ||
      fail "$1: no line naming the $name view with 0 data pixels"
  done
}
all_empty "the window without a camera" "$empty"
empty_views=$ALL_EMPTY

# One view without data: its picture painted over in the screenshot, or the intensity view of
# the window without a camera put in its place (the two windows lay out that view alike). The
# check of the screenshot $2 names view $1 alone, with no data pixels.
only_empty() {
  local out rc
  out=$(scripts/demo viewer-check "$2" 2>&1)
  rc=$?
  echo "$out"
  [ "$rc" -eq 1 ] || fail "$1 without data: the check exited $rc, not 1"
  grep -qxF "demo: depthscope's $1 view showed no data (0 data pixels in it, 10000 wanted); what the views showed: $2" <<<"$out" ||
    fail "$1 without data: no line naming that view"
  [ "$(grep -c "view showed no data" <<<"$out")" -eq 1 ] || fail "$1 without data: other views named"
}
pngtopnm "$shot" >"$work/shot.pnm"
read -r w h l t < <(region "intensity image" "$views")
read -r ew eh el et < <(region "intensity image" "$empty_views")
[ "$ew" -ge "$w" ] && [ "$eh" -ge "$h" ] ||
  fail "the intensity view without a camera (${ew}x$eh) is smaller than with one (${w}x$h)"
fixture="$work/intensity-image-empty.png"
pngtopnm "$empty" | pnmcut -left "$el" -top "$et" -width "$w" -height "$h" |
  pnmpaste - "$l" "$t" "$work/shot.pnm" | pnmtopng >"$fixture"
only_empty "intensity image" "$fixture"
while IFS=: read -r name colour; do
  read -r w h l t < <(region "$name" "$views")
  fixture="$work/${name// /-}-blank.png"
  ppmmake "$colour" "$w" "$h" | pnmpaste - "$l" "$t" "$work/shot.pnm" | pnmtopng >"$fixture"
  only_empty "$name" "$fixture"
done <<'EOF'
point cloud:rgb:00/00/00
intensity image:rgb:35/35/35
EOF

# A picture of the screen: the window with the empty intensity view on a plain grey or white
# desktop that reaches past its right edge. The views end at the window's own frame, not at the
# picture's edge, and the empty view is named all the same.
pngtopnm "$work/intensity-image-empty.png" >"$work/window.pnm"
read -r w h < <(pnmfile "$work/window.pnm" | sed -E 's/.* ([0-9]+) by ([0-9]+).*/\1 \2/')
for colour in rgb:be/be/be rgb:ff/ff/ff; do
  fixture="$work/desktop-${colour//[:\/]/}.png"
  ppmmake "$colour" $((w + 260)) $((h + 200)) | pnmpaste "$work/window.pnm" 90 70 - |
    pnmtopng >"$fixture"
  only_empty "intensity image" "$fixture"
done

# The closed-camera banner (white text on 170,30,30) across the top of each view of the window
# without a camera: its red is no data, and all three views are named with no data pixels.
pbmtext -builtin fixed "Camera closed: the last image it sent." |
  ppmchange white rgb:aa/1e/1e black white >"$work/banner-text.ppm"
pngtopnm "$empty" >"$work/bannered.pnm"
for name in "point cloud" "range map" "intensity image"; do
  read -r w h l t < <(region "$name" "$empty_views")
  ppmmake rgb:aa/1e/1e "$w" 24 | pnmpaste "$work/banner-text.ppm" $(((w - 280) / 2)) 0 - |
    pnmpaste - "$l" "$t" "$work/bannered.pnm" >"$work/bannered.next" &&
    mv "$work/bannered.next" "$work/bannered.pnm"
done
fixture="$work/no-camera-bannered.png"
pnmtopng "$work/bannered.pnm" >"$fixture"
all_empty "the window without a camera, with the banner" "$fixture"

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
