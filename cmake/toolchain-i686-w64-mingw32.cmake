# Cross-compiles the 32-bit Windows DLL with Debian's mingw-w64 compiler in its
# POSIX-threads flavour (std::thread and std::mutex come from winpthread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(HEXLANE_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${HEXLANE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HEXLANE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${HEXLANE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HEXLANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine; CTest and gtest_discover_tests go through it.
find_program(HEXLANE_WINE wine)
if(HEXLANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HEXLANE_WINE})
endif()
