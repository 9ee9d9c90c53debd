#!/usr/bin/env bash
# scripts/demo's command line is looked at before anything runs: --help and -h print the usage
# on standard output and exit 0, a word it does not know (or viewer-check without exactly one
# file) is refused with the usage on standard error and exit 2, and in neither case is anything
# installed, built or run. The demo runs here
# from a copy of the scripts folder whose install-deps and netns-rig only leave a mark.
#   demo_cli_test.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts"
cp "$src/scripts/demo" "$work/tree/scripts/"
for stub in install-deps netns-rig; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/ran"\n' "$stub" "$work" >"$work/tree/scripts/$stub"
  chmod +x "$work/tree/scripts/$stub"
done
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Each case: arguments|exit code|the stream that carries the usage (out or err)
cases=("--help|0|out" "-h|0|out" "--bogus|2|err" "help|2|err" "product extra|2|err" "viewer --help|2|err"
       "viewer-check|2|err" "viewer-check a.png b.png|2|err")
for c in "${cases[@]}"; do
  IFS='|' read -r args want stream <<<"$c"
  rm -f "$work/ran"
  # shellcheck disable=SC2086 # the arguments are words
  timeout 20 "$work/tree/scripts/demo" $args >"$work/out" 2>"$work/err" </dev/null
  rc=$?
  [ "$rc" -eq "$want" ] || fail "demo $args exited $rc, not $want"
  grep -q '^usage: scripts/demo ' "$work/$stream" || fail "demo $args: no usage on std$stream"
  [ ! -e "$work/ran" ] || fail "demo $args ran: $(cat "$work/ran")"
  [ ! -e "$work/tree/build" ] || fail "demo $args made a build folder"
  rm -rf "$work/tree/build"
done
# The usage names each way to run it.
"$work/tree/scripts/demo" --help >"$work/out" 2>&1
for way in "scripts/demo product" "scripts/demo viewer" "scripts/demo viewer-check PNG" "scripts/demo --help"; do
  grep -qF "$way" "$work/out" || fail "the usage does not name '$way'"
done
exit $failed
