#!/usr/bin/env bash
# Without the GenApi schema files (a clone with nothing beside it) each program that validates
# skips its schema cases alone, each with one line naming the folder looked in and
# RG_GENAPI_SCHEMA_DIR, runs its other cases and exits 0; the closing note of scripts/test says
# the schema checks did not run. In CI the missing files fail the program instead.
#   genapi_schema_skip_test.sh SOURCE_DIR CAMSIM_TESTS ARAVIS_DIFF_TESTS HOST_NODEMAP_TESTS
set -uo pipefail
src=$1 camsim_tests=$2 aravis_tests=$3 host_tests=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
none=$work/no-schema
mkdir -p "$none" "$work/build/Testing/Temporary"
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# A program's output on a failure, without the skip line's opening words: ctest keeps this
# test's output too, and scripts/test's closing note must not take it for a skipped check.
show() { sed 's/GenApi schema check skipped: /[skip line] /' <<<"$1"; }
line="GenApi schema check skipped: no GenApiSchema_Version_1_*.xsd in $none (set RG_GENAPI_SCHEMA_DIR"

# Each case: program|GoogleTest filter|schema cases that skip|a case without the schema that runs
cases=(
  "$camsim_tests|DescriptionSchema.*|DescriptionSchema.CamsimDescriptionIsValidForAnyIdentity DescriptionSchema.CheckFindsEachFault|DescriptionSchema.CamsimDescriptionLoadsForAnyIdentity"
  "$aravis_tests|AravisSchemaCheck.*:AravisDiffTest.EveryFeatureAgreesWithAravis|AravisSchemaCheck.DescriptionWrittenByOthersMeetsTheSchemaVersionItDeclares|AravisDiffTest.EveryFeatureAgreesWithAravis"
  "$host_tests|NodeMapFiles.*|NodeMapFiles.MeetTheGenApiSchema|NodeMapFiles.FollowTheSchemaTheyDeclare"
)
for c in "${cases[@]}"; do
  IFS='|' read -r program filter skipped ran <<<"$c"
  name=$(basename "$program")
  out=$(env -u CI RG_GENAPI_SCHEMA_DIR="$none" "$program" --gtest_filter="$filter" 2>&1)
  rc=$?
  echo "$out" >>"$work/build/Testing/Temporary/LastTest.log"
  [ "$rc" -eq 0 ] || { show "$out"; fail "$name without the schema exited $rc"; }
  for t in $skipped; do
    grep -qF "[  SKIPPED ] $t" <<<"$out" || fail "$name: $t was not skipped"
  done
  grep -qF "[       OK ] $ran" <<<"$out" || fail "$name: $ran did not run"
  grep -qF "$line" <<<"$out" || { show "$out"; fail "$name: no line naming $none"; }

  out=$(CI=true RG_GENAPI_SCHEMA_DIR="$none" "$program" --gtest_filter="$filter" 2>&1)
  rc=$?
  [ "$rc" -ne 0 ] || fail "$name with CI=true and no schema exited 0"
  grep -qF "GenApi schema files required (CI): no GenApiSchema_Version_1_*.xsd in $none" <<<"$out" ||
    { show "$out"; fail "$name with CI=true does not say why it failed"; }
done

# The embedded maps' check through xmllint: skipped (77) with the same line, failed in CI.
validate=$src/tests/support/validate-genapi-xml
map=$(ls "$src"/src/producer/*/nodemaps/*.xml | head -n1)
out=$(env -u CI RG_GENAPI_SCHEMA_DIR="$none" "$validate" "$map" 2>&1)
rc=$?
echo "$out" >>"$work/build/Testing/Temporary/LastTest.log"
[ "$rc" -eq 77 ] || fail "validate-genapi-xml without the schema exited $rc, not 77 (skipped)"
grep -qF "$line" <<<"$out" || { show "$out"; fail "validate-genapi-xml without the schema does not name $none"; }
CI=true RG_GENAPI_SCHEMA_DIR="$none" "$validate" "$map" >/dev/null 2>&1
rc=$?
[ "$rc" -ne 0 ] && [ "$rc" -ne 77 ] || fail "validate-genapi-xml with CI=true and no schema exited $rc"

# scripts/test's closing note: from the skipped cases' output it names the folder; from a run
# that validated it says nothing.
note=$("$src/tests/support/genapi-schema-note" "$work/build")
[[ "$note" == "== the GenApi schema checks did not run: no GenApiSchema_Version_1_*.xsd in $none "* ]] ||
  fail "closing note: '$note'"
mkdir -p "$work/validated/Testing/Temporary"
grep -v 'GenApi schema check skipped' "$work/build/Testing/Temporary/LastTest.log" \
  >"$work/validated/Testing/Temporary/LastTest.log"
note=$("$src/tests/support/genapi-schema-note" "$work/validated")
[ -z "$note" ] || fail "closing note after a run that validated: '$note'"
exit $failed
