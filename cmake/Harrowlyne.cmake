# Shared compile settings and helpers for the layer libraries and their tests.

add_library(hl_options INTERFACE)
target_compile_options(hl_options INTERFACE -Wall -Wextra -Wpedantic -Werror -Wshadow
                       -Wnon-virtual-dtor -Wno-missing-field-initializers)
target_include_directories(hl_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  # Debug-only invariant checks (lock ordering and the like).
  target_compile_definitions(hl_options INTERFACE HARROWLYNE_DEBUG_CHECKS=1)
endif()
if(HARROWLYNE_TEST_BUILD)
  target_compile_definitions(hl_options INTERFACE HARROWLYNE_TEST_BUILD=1)
endif()
if(HARROWLYNE_SANITIZE)
  target_compile_options(hl_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(hl_options INTERFACE -fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# hl_library(NAME SOURCES ... DEPS ...): a static layer library.
function(hl_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_link_libraries(${name} PUBLIC hl_options Threads::Threads ${A_DEPS})
  else()
    # A layer whose sources have not arrived yet (headers only so far).
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE hl_options Threads::Threads ${A_DEPS})
  endif()
endfunction()

# hl_test(NAME LABEL label [VPN_FIXTURE] SOURCES ... DEPS ...): one GoogleTest binary registered
# with CTest. Labels: unit, integration, netns, window, ui. VPN_FIXTURE runs the binary inside the
# client namespace of a private OpenVPN server (scripts/netns-vpn; tests/support/vpn_fixture.h).
function(hl_test name)
  cmake_parse_arguments(A "VPN_FIXTURE" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE hl_options GTest::gmock GTest::gtest_main ${A_DEPS})
  if(A_VPN_FIXTURE)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/netns-vpn run --
             $<TARGET_FILE:${name}> --gtest_color=no)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT}
                       ENVIRONMENT "HARROWLYNE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# hl_benchmark(NAME SOURCES ... DEPS ...): a Google Benchmark binary (not run by CTest).
function(hl_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE hl_options benchmark::benchmark_main ${A_DEPS})
endfunction()
