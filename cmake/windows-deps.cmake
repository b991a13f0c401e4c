# Third-party code for the Windows cross build. The header-only libraries come from the
# Debian packages, but only their own folders are exposed, so that no other Linux system
# header can leak into a Windows build.
set(LARKSPAN_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${LARKSPAN_THIRD_PARTY_INCLUDE})
foreach(header nlohmann toml toml.hpp boost)
  if(NOT EXISTS /usr/include/${header})
    message(FATAL_ERROR "/usr/include/${header} is missing: run scripts/bootstrap.sh")
  endif()
  file(CREATE_LINK /usr/include/${header} ${LARKSPAN_THIRD_PARTY_INCLUDE}/${header} SYMBOLIC)
endforeach()

add_library(larkspan_header_libraries INTERFACE)
target_include_directories(larkspan_header_libraries SYSTEM INTERFACE
  ${LARKSPAN_THIRD_PARTY_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS larkspan_header_libraries)

if(LARKSPAN_TESTS)
  # GoogleTest built from Debian's source package (googletest).
  set(LARKSPAN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  if(NOT EXISTS ${LARKSPAN_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${LARKSPAN_GOOGLETEST_SOURCE}: "
                        "run scripts/bootstrap.sh")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its own CMake defines the GTest:: targets the test suites link.
  add_subdirectory(${LARKSPAN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
