# Shared compile settings and helpers for the layer libraries and their tests.

add_library(hl_options INTERFACE)
# (For the compilers only: the Windows build's resource compiler takes none of them.)
target_compile_options(hl_options INTERFACE
  "$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra;-Wpedantic;-Werror;-Wshadow;-Wnon-virtual-dtor;-Wno-missing-field-initializers>")
target_include_directories(hl_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
# The debug checks and the test build's hooks go only into the sources that read them: every other
# object is then the same in the test build and the release build, and the compiler cache builds it
# once for both (the package check builds the release beside the test build). Those sources stand
# alone in either build, outside the batches compiled together (UNITY_BUILD), so that the batches
# too are the same in both.
# Debug-only invariant checks (lock ordering and the like).
function(hl_debug_checks_in)
  set_property(SOURCE ${ARGN} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_DEFINITIONS HARROWLYNE_DEBUG_CHECKS=1)
  endif()
endfunction()
function(hl_test_hooks_in)
  set_property(SOURCE ${ARGN} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
  if(HARROWLYNE_TEST_BUILD)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_DEFINITIONS HARROWLYNE_TEST_BUILD=1)
  endif()
endfunction()
if(WIN32)
  # Windows 10 APIs, wide-character Win32 calls, and one self-contained executable per program, so
  # that Wine (or a user's machine) needs no mingw-w64 runtime DLLs beside it.
  target_compile_definitions(hl_options INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE
                             _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _POSIX_THREAD_SAFE_FUNCTIONS)
  target_link_options(hl_options INTERFACE -static)
endif()
if(HARROWLYNE_SANITIZE)
  target_compile_options(hl_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(hl_options INTERFACE -fsanitize=address,undefined)
endif()

if(HARROWLYNE_FUZZ)
  # Every object the fuzz targets link carries libFuzzer's coverage hooks and both sanitizers.
  target_compile_options(hl_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(hl_options INTERFACE -fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
endif()

# hl_library(NAME SOURCES ... DEPS ...): a static layer library.
function(hl_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    set_target_properties(${name} PROPERTIES UNITY_BUILD ${HARROWLYNE_UNITY_BUILD}
                                             UNITY_BUILD_BATCH_SIZE 8)
    target_link_libraries(${name} PUBLIC hl_options Threads::Threads ${A_DEPS})
  else()
    # A layer whose sources have not arrived yet (headers only so far).
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE hl_options Threads::Threads ${A_DEPS})
  endif()
endfunction()

# hl_test(NAME LABEL label [VPN_FIXTURE] [ELEVATION target] [STAGE targets...] SOURCES ... DEPS ...):
# one GoogleTest binary registered with CTest. Labels: unit, integration, netns, window, soak, ui.
# VPN_FIXTURE runs the binary inside the client namespace of a private OpenVPN server
# (scripts/netns-vpn; tests/support/vpn_fixture.h). ELEVATION gives a netns binary real elevation for
# `target`'s executable: polkit on a private system bus, and test users (tests/support/elevation.h).
# STAGE puts the targets' executables where every user reaches them, for a netns binary that runs
# them as another user (test::staged_program).
function(hl_test name)
  cmake_parse_arguments(A "VPN_FIXTURE" "LABEL;TIMEOUT;ELEVATION" "SOURCES;DEPS;STAGE" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE hl_options GTest::gmock GTest::gtest_main ${A_DEPS})
  # A test binary's files compiled together: each instantiates the same JSON and test-framework
  # templates, which together are done once (about a third of the compile time).
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${HARROWLYNE_UNITY_BUILD}
                                           UNITY_BUILD_BATCH_SIZE 8)
  set(run_options)
  if(A_ELEVATION)
    set(run_options --elevation $<TARGET_FILE:${A_ELEVATION}>)
    add_dependencies(${name} ${A_ELEVATION})
  endif()
  foreach(staged ${A_STAGE})
    list(APPEND run_options --stage $<TARGET_FILE:${staged}>)
    add_dependencies(${name} ${staged})
  endforeach()
  if(A_VPN_FIXTURE)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/netns-vpn run ${run_options} --
             $<TARGET_FILE:${name}> --gtest_color=no)
  elseif(A_LABEL STREQUAL "netns" OR A_LABEL STREQUAL "window")
    # A private /run and network namespace: the helper's folder and the TUN device are the run's own,
    # and the real window reaches nothing beyond loopback.
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/netns-vpn isolate --net ${run_options}
             -- $<TARGET_FILE:${name}> --gtest_color=no)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  endif()
  if(NOT A_TIMEOUT AND WIN32)
    # Under Wine on two loaded cores the slowest unit binary takes ~15 s and the slowest
    # integration binary ~30 s: a hang names itself within a few times that.
    if(A_LABEL STREQUAL "unit")
      set(A_TIMEOUT 60)
    else()
      set(A_TIMEOUT 120)
    endif()
  elseif(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT}
                       ENVIRONMENT "HARROWLYNE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(WIN32)
    # Every cross-built test runs in the build's own Wine prefix, laid anew for each test run, with
    # the run's Wine server started and ended around the tests (scripts/wine-run, hl_wine_session).
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "WINEPREFIX=${HL_WINE_PREFIX}")
    set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED wine_session)
  endif()
endfunction()

# The Windows build's test run: a fresh Wine prefix and a server of its own, started before the
# first cross-built test and ended after the last, detached from every test's output.
function(hl_wine_session)
  set(run ${PROJECT_SOURCE_DIR}/scripts/wine-run)
  add_test(NAME wine_session_start COMMAND ${run} start)
  add_test(NAME wine_session_stop COMMAND ${run} stop)
  # Booting the template prefix on a loaded machine takes up to a minute; copying it seconds.
  set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session TIMEOUT 240
                       ENVIRONMENT "WINEPREFIX=${HL_WINE_PREFIX}")
  set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session TIMEOUT 60
                       ENVIRONMENT "WINEPREFIX=${HL_WINE_PREFIX}")
endfunction()

# hl_test_case_apart(BINARY CASE): the case (Suite.Name) of a test binary registered by hl_test
# runs as a CTest test of its own, BINARY.CASE, and no longer in the binary's run, so that it shows
# as skipped when it skips (the binary's run shows as passed whatever its cases skip).
function(hl_test_case_apart binary case)
  set(name ${binary}.${case})
  add_test(NAME ${name} COMMAND ${binary} --gtest_color=no --gtest_filter=${case})
  foreach(property LABELS TIMEOUT ENVIRONMENT FIXTURES_REQUIRED)
    get_test_property(${binary} ${property} value)
    if(value)
      set_property(TEST ${name} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  set_property(TEST ${binary} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${case}")
endfunction()

# hl_benchmark(NAME SOURCES ... DEPS ...): a Google Benchmark binary (not run by CTest).
function(hl_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE hl_options benchmark::benchmark_main ${A_DEPS})
endfunction()

# hl_test_folder(PREFIX DEPS ... [VPN_FIXTURE] [ELEVATION target] [STAGE targets...]
#                [NETNS_SOURCES ...] [NOT_ON_WINDOWS ...]): the test binaries of one tests/ folder,
#                chosen by file name:
#   *_test.cpp   -> PREFIX_unit_tests         (unit)
#   *_itest.cpp  -> PREFIX_integration_tests  (integration: files, processes, loopback)
#   *_nstest.cpp -> PREFIX_netns_tests        (netns: root, /dev/net/tun, the engine)
#   *_wtest.cpp  -> PREFIX_window_tests       (window: the real window under Xvfb)
#   *_soaktest.cpp -> PREFIX_soak_tests       (soak: long repetitions; CI counts unless
#                                               HARROWLYNE_SOAK_FULL is set; beside the VPN
#                                               fixture when the folder has it)
# The Windows build takes the *_test.cpp files and those under windows/ (unit and integration).
# VPN_FIXTURE runs the netns binary beside the private OpenVPN server; every netns binary gets a
# private /run of its own (scripts/netns-vpn). A binary exists only when its files do.
function(hl_test_folder prefix)
  cmake_parse_arguments(A "VPN_FIXTURE" "ELEVATION" "DEPS;NETNS_SOURCES;NOT_ON_WINDOWS;STAGE"
                        ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(WIN32)
    # The Windows build: the folder's portable unit tests (but those NOT_ON_WINDOWS names) and its
    # windows/ tests, under Wine.
    file(GLOB unit_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp ${dir}/windows/*_test.cpp)
    foreach(skipped ${A_NOT_ON_WINDOWS})
      list(REMOVE_ITEM unit_sources ${dir}/${skipped})
    endforeach()
    file(GLOB integration_sources CONFIGURE_DEPENDS ${dir}/windows/*_itest.cpp)
    set(window_sources)
    set(netns_sources)
    set(soak_sources)
  else()
    file(GLOB unit_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    file(GLOB integration_sources CONFIGURE_DEPENDS ${dir}/*_itest.cpp)
    file(GLOB window_sources CONFIGURE_DEPENDS ${dir}/*_wtest.cpp)
    # The sanitizer run leaves the window out (the web view's own processes are not instrumented):
    # nothing to build for it.
    if(HARROWLYNE_SANITIZE)
      set(window_sources)
    endif()
    file(GLOB netns_sources CONFIGURE_DEPENDS ${dir}/*_nstest.cpp)
    file(GLOB soak_sources CONFIGURE_DEPENDS ${dir}/*_soaktest.cpp)
  endif()
  if(unit_sources)
    hl_test(${prefix}_unit_tests LABEL unit SOURCES ${unit_sources}
            DEPS ${A_DEPS} hl_test_support)
  endif()
  if(integration_sources)
    hl_test(${prefix}_integration_tests LABEL integration SOURCES ${integration_sources}
            DEPS ${A_DEPS} hl_test_support)
  endif()
  if(window_sources)
    hl_test(${prefix}_window_tests LABEL window SOURCES ${window_sources}
            DEPS ${A_DEPS} hl_test_support)
  endif()
  if(netns_sources)
    set(fixture)
    if(A_VPN_FIXTURE)
      set(fixture VPN_FIXTURE)
    endif()
    set(run_options)
    if(A_ELEVATION)
      set(run_options ELEVATION ${A_ELEVATION})
    endif()
    if(A_STAGE)
      list(APPEND run_options STAGE ${A_STAGE})
    endif()
    hl_test(${prefix}_netns_tests LABEL netns ${fixture} ${run_options} TIMEOUT 600
            SOURCES ${netns_sources} ${A_NETNS_SOURCES} DEPS ${A_DEPS} hl_test_support)
  endif()
  if(soak_sources)
    set(fixture)
    if(A_VPN_FIXTURE)
      set(fixture VPN_FIXTURE)
    endif()
    hl_test(${prefix}_soak_tests LABEL soak ${fixture} TIMEOUT 900 SOURCES ${soak_sources}
            DEPS ${A_DEPS} hl_test_support)
  endif()
endfunction()

# Deployment values shared with the interface, read from ui/src/config.js (which the interface
# imports) into generated/deployment.h, so both sides take them from one place.
set(hl_ui_config ${PROJECT_SOURCE_DIR}/ui/src/config.js)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${hl_ui_config})
file(READ ${hl_ui_config} hl_ui_config_text)
foreach(name FLAG_HOST WEBSITE)
  if(NOT hl_ui_config_text MATCHES "export const ${name} = '([^'\n]+)';")
    message(FATAL_ERROR "ui/src/config.js must set ${name} as: export const ${name} = '...';")
  endif()
  set(HL_${name} ${CMAKE_MATCH_1})
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/deployment.h.in
               ${PROJECT_BINARY_DIR}/generated/deployment.h @ONLY)
target_include_directories(hl_options INTERFACE ${PROJECT_BINARY_DIR})
