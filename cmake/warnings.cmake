# Warnings are errors for our own targets; third-party headers come in as system includes.
add_library(larkspan_warnings INTERFACE)
target_compile_options(larkspan_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 reports false -Wrestrict positives inside std::string at -O3 (GCC bug 105329).
  target_compile_options(larkspan_warnings INTERFACE -Wno-restrict)
endif()
if(CMAKE_UNITY_BUILD)
  # A file's `using` in its anonymous namespace reaches the next file of its batch; the
  # sanitizer build compiles every file alone and keeps checking for shadowing.
  target_compile_options(larkspan_warnings INTERFACE -Wno-shadow)
endif()
