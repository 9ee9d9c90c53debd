# Test helpers shared by every area.
#
# Labels used by scripts/test:
#   netns   needs root and `ip` (network-namespace rig); runs in CI, which is root
#   tsan    also runs in the ThreadSanitizer build
#   noasan  left out of the AddressSanitizer build (outside peers whose own code is not ours)
#   fuzz    libFuzzer target run for RG_FUZZ_SECONDS in the fuzz build

find_package(GTest REQUIRED)

# rg_tests builds what the tests of this build run, and nothing else: each test program, the
# programs and libraries a test names ($<TARGET_FILE:...>, $<TARGET_FILE_DIR:...>, a target as
# its command, DEPENDS, rg_test_needs) and what they link. Tests that do not run in this build
# (by their labels, as below) add nothing and are disabled, and test programs of rg_add_gtest
# are not even made; `ctest` in any build tree runs exactly what rg_tests built.
#   normal build   every test but the fuzz targets
#   asan           every test not labelled noasan
#   tsan           the tests labelled tsan
#   fuzz           the fuzz targets
add_custom_target(rg_tests)

# rg_test_runs_here(<labels> <out>): whether a test with these labels runs in this build.
function(rg_test_runs_here labels out)
  set(runs TRUE)
  if(RG_FUZZ)
    if(NOT "fuzz" IN_LIST labels)
      set(runs FALSE)
    endif()
  elseif("fuzz" IN_LIST labels)
    set(runs FALSE)
  elseif(RG_SANITIZE STREQUAL "tsan" AND NOT "tsan" IN_LIST labels)
    set(runs FALSE)
  elseif(RG_SANITIZE STREQUAL "asan" AND "noasan" IN_LIST labels)
    set(runs FALSE)
  endif()
  set(${out} ${runs} PARENT_SCOPE)
endfunction()

# rg_test_needs(<test> <target>...): the test runs these programs (or loads these libraries)
# without naming them in its command, for example through a script that finds them beside
# another program.
function(rg_test_needs test)
  set_property(GLOBAL APPEND PROPERTY RG_TEST_NEEDS_${test} ${ARGN})
endfunction()

# rg_test_foreign_producer(<test>...): the test starts programs that find the producer through
# the consumer helper's search, where NORVEX_VIREO_BIN64 comes first. A developer's login
# environment names an installed producer there (envpatcher's variables), so the test runs with
# NORVEX_VIREO_BIN64, NORVEX_VIREO_BIN and GENICAM_GENTL64_PATH naming a folder of the tests'
# own whose rangegate.cti lacks EventKill, which a program that loads it refuses at once: the
# test passes only when it pins the producer of this build for every program it starts.
set(RG_FOREIGN_PRODUCER_DIR ${CMAKE_BINARY_DIR}/test-producers/stub-noexport)
function(rg_test_foreign_producer)
  foreach(test IN LISTS ARGN)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
      NORVEX_VIREO_BIN64=${RG_FOREIGN_PRODUCER_DIR} NORVEX_VIREO_BIN=${RG_FOREIGN_PRODUCER_DIR}
      GENICAM_GENTL64_PATH=${RG_FOREIGN_PRODUCER_DIR})
    rg_test_needs(${test} rg_stub_noexport_producer)
  endforeach()
endfunction()

# The targets named in $<TARGET_FILE:x>, $<TARGET_FILE_DIR:x> and the like within <args>.
function(_rg_named_targets args out)
  set(found "")
  string(REGEX MATCHALL "\\$<TARGET_[A-Z_]*FILE[A-Z_]*:[A-Za-z0-9_.+-]+>" refs "${args}")
  foreach(ref IN LISTS refs)
    string(REGEX REPLACE "^.*:([^>]+)>$" "\\1" target "${ref}")
    list(APPEND found ${target})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Every test is made through this: it is made as always, and at the end of its folder (when its
# labels are set) it either adds what it runs to rg_tests or is disabled.
function(add_test)
  set(call "")
  foreach(i RANGE 0 ${ARGC})
    if(i LESS ARGC)
      string(APPEND call " [==[${ARGV${i}}]==]")
    endif()
  endforeach()
  cmake_language(EVAL CODE "_add_test(${call})")
  cmake_parse_arguments(PARSE_ARGV 0 A "COMMAND_EXPAND_LISTS" "NAME;WORKING_DIRECTORY"
                        "COMMAND;CONFIGURATIONS")
  if(NOT A_NAME)
    return()
  endif()
  list(GET A_COMMAND 0 program)
  _rg_named_targets("${A_COMMAND}" needs)
  rg_test_needs(${A_NAME} ${program} ${needs})
  # (A deferred call reads its variables when it runs: the name goes in as text.)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _rg_test_defined [==[${A_NAME}]==])")
endfunction()

function(_rg_test_defined test)
  get_test_property(${test} LABELS labels)
  if(NOT labels)
    set(labels "")
  endif()
  rg_test_runs_here("${labels}" runs)
  if(runs)
    set_property(GLOBAL APPEND PROPERTY RG_TESTS_RUN ${test})
  else()
    set_tests_properties(${test} PROPERTIES DISABLED TRUE)
  endif()
endfunction()

# At the end of the configure step: rg_tests depends on what every test that runs here needs.
function(_rg_collect_tests)
  get_property(tests GLOBAL PROPERTY RG_TESTS_RUN)
  foreach(test IN LISTS tests)
    get_property(needs GLOBAL PROPERTY RG_TEST_NEEDS_${test})
    foreach(target IN LISTS needs)
      if(TARGET ${target})
        add_dependencies(rg_tests ${target})
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER CALL _rg_collect_tests)

# Test programs are named <area>_<what>_tests, fuzz targets <area>_<what>_fuzz, so that
# `ctest -R` and the build folder list them by area.
function(rg_check_test_name name suffix)
  if(NOT name MATCHES "^[a-z][a-z0-9_]*${suffix}$")
    message(FATAL_ERROR "test program '${name}': name it in snake_case ending in '${suffix}'")
  endif()
endfunction()

# rg_test_compile_options(<target>): how test sources compile. They are optimised for
# debugging: they compile in about half the time at -O2 (GoogleTest's templates), while the code
# under test keeps the build's optimisation.
function(rg_test_compile_options target)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Og)
  endif()
endfunction()

# Precompiled headers. Every test source parses GoogleTest and much of the standard library
# again, a good part of its compile time; a precompiled header of them is made once per build
# and reused by every test program compiled with the same flags. The compiler takes a
# precompiled header only with the flags it was made with (it compiles the headers again
# otherwise), so each one belongs to a small program of its own that compiles like the tests
# that reuse it: rg_test_pch here for the programs that link no library which adds compile
# flags, rg_qt_test_pch (tests/viewer/support) for the programs on the viewer's Qt libraries.
set(RG_TEST_PCH_HEADERS
  <gtest/gtest.h> <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
  <functional> <map> <memory> <mutex> <set> <sstream> <string> <thread> <vector>)

# _rg_link_flags(<target> <options> <definitions>): the compile options and definitions <target>
# receives from what it links, directly and through what those libraries pass on, sorted.
# Expressions that give nothing are left out.
function(_rg_link_flags target out_options out_definitions)
  set(options "")
  set(definitions "")
  set(seen "")
  get_target_property(todo ${target} LINK_LIBRARIES)
  while(todo)
    list(POP_FRONT todo item)
    if(item MATCHES "^\\$<LINK_ONLY:" OR item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    foreach(kind options definitions)
      string(TOUPPER "INTERFACE_COMPILE_${kind}" property)
      get_target_property(values ${item} ${property})
      if(values)
        list(FILTER values EXCLUDE REGEX ":>$")
        list(APPEND ${kind} ${values})
      endif()
    endforeach()
    get_target_property(passed ${item} INTERFACE_LINK_LIBRARIES)
    if(passed)
      list(APPEND todo ${passed})
    endif()
  endwhile()
  foreach(kind options definitions)
    list(REMOVE_DUPLICATES ${kind})
    list(SORT ${kind})
  endforeach()
  set(${out_options} "${options}" PARENT_SCOPE)
  set(${out_definitions} "${definitions}" PARENT_SCOPE)
endfunction()

# rg_add_test_pch(<holder> [LIBS ...] [HEADERS ...]): the program <holder> holds a precompiled
# header of RG_TEST_PCH_HEADERS and HEADERS, made as in a test program that links LIBS; test
# programs defined after it that receive the same flags reuse it.
function(rg_add_test_pch holder)
  cmake_parse_arguments(P "" "" "LIBS;HEADERS" ${ARGN})
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${holder}.cpp CONTENT "int main() { return 0; }\n")
  add_executable(${holder} EXCLUDE_FROM_ALL ${CMAKE_CURRENT_BINARY_DIR}/${holder}.cpp)
  rg_test_compile_options(${holder})
  target_link_libraries(${holder} PRIVATE ${P_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_precompile_headers(${holder} PRIVATE ${RG_TEST_PCH_HEADERS} ${P_HEADERS})
  _rg_link_flags(${holder} options definitions)
  set_property(GLOBAL PROPERTY RG_TEST_PCH_OPTIONS_${holder} "${options}")
  set_property(GLOBAL PROPERTY RG_TEST_PCH_DEFINITIONS_${holder} "${definitions}")
  set_property(GLOBAL APPEND PROPERTY RG_TEST_PCH_HOLDERS ${holder})
endfunction()

if(NOT RG_FUZZ)
  rg_add_test_pch(rg_test_pch)
endif()

# Deferred to the end of the test program's folder, when all it links is known. The program
# reuses a precompiled header made with the same options and with definitions it has too; a
# definition more is harmless unless the headers test it (the compiler then reads them as text).
function(_rg_reuse_test_pch program)
  _rg_link_flags(${program} options definitions)
  get_property(holders GLOBAL PROPERTY RG_TEST_PCH_HOLDERS)
  foreach(holder IN LISTS holders)
    get_property(holder_options GLOBAL PROPERTY RG_TEST_PCH_OPTIONS_${holder})
    get_property(holder_definitions GLOBAL PROPERTY RG_TEST_PCH_DEFINITIONS_${holder})
    set(missing ${holder_definitions})
    if(definitions)
      list(REMOVE_ITEM missing ${definitions})
    endif()
    if(options STREQUAL holder_options AND NOT missing)
      target_precompile_headers(${program} REUSE_FROM ${holder})
      return()
    endif()
  endforeach()
endfunction()

# rg_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [ARGS ...]
#              [DEFINES ...] [DEPENDS ...] [EACH_CASE])
# DEPENDS names programs the test runs; they are built first.
# EACH_CASE makes every test case of the program a ctest entry of its own, named
# <name>.<suite>.<case> as the program lists it (a table's rows by their own names, without the
# printed parameter), with the labels and the time-out (a case's), listed from the program
# when ctest runs: a program of many long cases then runs them side by side under `ctest -j`
# instead of one after another while the stage's other entries have long finished.
# A test that does not run in this build (see rg_tests) is not made at all.
function(rg_add_gtest name)
  cmake_parse_arguments(T "EACH_CASE" "TIMEOUT" "SOURCES;LIBS;LABELS;ARGS;DEFINES;DEPENDS" ${ARGN})
  rg_check_test_name(${name} _tests)
  rg_test_runs_here("${T_LABELS}" runs)
  if(NOT runs)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  # A program of several sources compiles them in one batch, which reads the headers they share
  # once.
  list(LENGTH T_SOURCES source_count)
  if(source_count GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  endif()
  rg_test_compile_options(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _rg_reuse_test_pch [==[${name}]==])")
  target_compile_definitions(${name} PRIVATE ${T_DEFINES})
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  _rg_named_targets("${T_DEFINES};${T_ARGS}" named)
  rg_test_needs(${name} ${named})
  # The time-out only tells a hang from a slow run: a machine loaded far beyond its cores (CI's
  # may be) takes several times as long as a quiet one.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(T_EACH_CASE)
    _rg_add_gtest_cases(${name} "${T_ARGS}" ${T_TIMEOUT} "${T_LABELS}")
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# The entries of rg_add_gtest's EACH_CASE. The list is made in ctest's run (PRE_TEST), so a
# build for other tests need not run the program. The labels go in a script of their own read
# after the list: a list value among the module's PROPERTIES loses its separators.
function(_rg_add_gtest_cases name args timeout labels)
  include(GoogleTest)
  gtest_discover_tests(${name} EXTRA_ARGS ${args} TEST_PREFIX "${name}." TEST_LIST ${name}_CASES
                       NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT ${timeout})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(GENERATE OUTPUT ${script} CONTENT
       "if(${name}_CASES)\n  set_tests_properties(\${${name}_CASES} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  # What rg_tests builds for the entries; the program is not made where they do not run.
  rg_test_needs(${name} ${name})
  set_property(GLOBAL APPEND PROPERTY RG_TESTS_RUN ${name})
endfunction()

# rg_add_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS dir])
# Only built in the fuzz build (clang, RG_FUZZ=ON); each target runs briefly under ctest.
function(rg_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  rg_check_test_name(${name} _fuzz)
  if(NOT RG_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(args -max_total_time=${RG_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048)
  if(F_CORPUS)
    list(APPEND args ${F_CORPUS})
  endif()
  add_test(NAME ${name} COMMAND ${name} ${args})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()
