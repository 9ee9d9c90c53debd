#!/usr/bin/env bash
# The installed copy runs on its own: `cmake --install` puts the deliverables side by side in
# PREFIX/bin (depthscope with its help page), the programs find the producer beside them
# (RUNPATH $ORIGIN and nothing of the build tree), and, as root, the demo's product step runs
# the installed grabprobe and its viewer step the installed depthscope under Xvfb against camsim
# in rigs of this run's own (camsim and ctipoints come from the build tree; they are not
# installed). Without root only the files are checked, and the test counts as skipped. Also:
# the demo's build makes what the install copies.
set -uo pipefail
src=$1 build=$2 tools=$3
cd "$src"
failed=0
fail() { echo "FAIL: $*"; failed=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

# The README's install line works after its first command, scripts/demo, which builds only the
# target rg_demo: every file the install copies out of the build tree is one that building
# rg_demo makes (what ninja names as its inputs, directly or through others).
if [ -f "$build/build.ninja" ]; then
  made=$({ ninja -C "$build" -t query rg_demo | sed -n '/^  input:/,/^  outputs:/s/^    //p'
           ninja -C "$build" -t inputs rg_demo; } 2>&1)
  copied=$(grep -rhoE 'FILES "[^"]*"' --include=cmake_install.cmake "$build" |
           sed -E 's/^FILES "(.*)"$/\1/' | grep -F "$build/")
  [ -n "$copied" ] || fail "no file of the build tree in its cmake_install.cmake"
  for f in $copied; do
    grep -qxF "${f#"$build"/}" <<<"$made" ||
      fail "cmake --install copies ${f#"$build"/}, which the demo's build (rg_demo) does not make"
  done
else
  echo "not a Ninja build: what the demo's build makes was not compared with the install"
fi

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
for f in rangegate.cti grabprobe envpatcher depthscope depthscope.html; do
  [ -s "$prefix/bin/$f" ] || fail "not installed: bin/$f"
done
for p in grabprobe depthscope; do
  runpath=$(readelf -d "$prefix/bin/$p" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN' ] || fail "$p has RUNPATH '$runpath', not \$ORIGIN alone"
  if LD_LIBRARY_PATH= ldd "$prefix/bin/$p" | grep -F "$build"; then
    fail "$p uses a library of the build tree"
  fi
done
cmp -s "$src/src/viewer/help/depthscope.html" "$prefix/bin/depthscope.html" ||
  fail "the installed help page is not depthscope's"
# The help page needs no producer and no network.
env -i "$prefix/bin/grabprobe" --help >"$work/help" 2>&1
grep -q -- '--enable-temporal-filter' "$work/help" || { cat "$work/help"; fail "grabprobe --help"; }

if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
  echo "the installed programs were not run: that needs root and ip for the rigs"
  [ "$failed" -eq 0 ] && exit 77
  exit 1
fi
# Nothing points the programs at the build tree. The demo pins the installed producer, whatever
# the search variables name (another producer, when ctest runs this), and says which file each
# program loaded.
unset LD_LIBRARY_PATH
installed=$(realpath "$prefix/bin/rangegate.cti")
demo() {
  RG_DEMO_BIN="$prefix/bin" RG_DEMO_TOOLS="$tools" RG_DEMO_SEED=76 scripts/demo "$@" 2>&1
}
out=$(RG_DEMO_PRODUCT_RIG="$(scripts/netns-rig unique rginp $$)" \
      RG_DEMO_PRODUCT_SUBNET=10.76.1.0/24 RG_DEMO_GRAB_SECONDS=3 demo product)
rc=$?
echo "$out"
[ "$rc" -eq 0 ] || fail "installed grabprobe: the product step exited $rc"
grep -qE '^#grabbed: [1-9][0-9]*, .* 0 errors\.$' <<<"$out" || fail "installed grabprobe grabbed nothing"
grep -qxF "grabprobe loaded $installed" <<<"$out" || fail "installed grabprobe: not its producer"

shot=$work/depthscope.png
out=$(RG_DEMO_VIEWER_MODE=shot RG_DEMO_SCREENSHOT="$shot" \
      RG_DEMO_VIEWER_RIG="$(scripts/netns-rig unique rginv $$)" \
      RG_DEMO_VIEWER_SUBNET=10.76.2.0/24 demo viewer)
rc=$?
echo "$out"
[ "$rc" -eq 0 ] || fail "installed depthscope: the viewer step exited $rc"
[ -s "$shot" ] || fail "installed depthscope: no screenshot"
grep -qxF "depthscope loaded $installed" <<<"$out" || fail "installed depthscope: not its producer"
exit $failed
