# What the Windows cross-build takes from the Debian host: header-only libraries and GoogleTest's
# sources, built here with the cross compiler. The host's /usr/include cannot simply be added (its
# C library headers would shadow mingw-w64's), so only the needed folders are staged.

# The native build (make build) whose host programs the Windows tests use, such as the fake service.
set(HARROWLYNE_NATIVE_BUILD "" CACHE PATH "The native build folder beside this cross build")

set(hl_cross_include ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${hl_cross_include})
foreach(entry nlohmann asio asio.hpp)
  if(NOT EXISTS ${hl_cross_include}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${hl_cross_include}/${entry} SYMBOLIC)
  endif()
endforeach()

add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${hl_cross_include})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
set(nlohmann_json_FOUND TRUE)

if(HARROWLYNE_TESTS)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
  set(GTest_FOUND TRUE)
endif()
