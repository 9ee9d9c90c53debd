# Test helpers shared by every area.
#
# Labels used by scripts/test:
#   netns   needs root and `ip` (network-namespace rig); runs in CI, which is root
#   tsan    also runs in the ThreadSanitizer build
#   noasan  left out of the AddressSanitizer build (outside peers whose own code is not ours)
#   fuzz    libFuzzer target run for RG_FUZZ_SECONDS in the fuzz build

find_package(GTest REQUIRED)

# Test programs are named <area>_<what>_tests, fuzz targets <area>_<what>_fuzz, so that
# `ctest -R` and the build folder list them by area.
function(rg_check_test_name name suffix)
  if(NOT name MATCHES "^[a-z][a-z0-9_]*${suffix}$")
    message(FATAL_ERROR "test program '${name}': name it in snake_case ending in '${suffix}'")
  endif()
endfunction()

# rg_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [ARGS ...]
#              [DEFINES ...] [DEPENDS ...])
# DEPENDS names programs the test runs; they are built first.
function(rg_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ARGS;DEFINES;DEPENDS" ${ARGN})
  rg_check_test_name(${name} _tests)
  if(RG_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE ${T_DEFINES})
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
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
