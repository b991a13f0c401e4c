# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads flavour, so that
# std::thread and friends work).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LARKSPAN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LARKSPAN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LARKSPAN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LARKSPAN_MINGW_TRIPLE}-windres)

# Look for libraries and headers only in the mingw sysroot, never in the Linux system folders.
set(CMAKE_FIND_ROOT_PATH /usr/${LARKSPAN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the Windows programs through Wine when it is there.
find_program(LARKSPAN_WINE NAMES wine64 wine)
if(LARKSPAN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LARKSPAN_WINE})
endif()
