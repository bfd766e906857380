# Cross build of the Windows executable on Debian with mingw-w64 (the POSIX
# thread model, for std::thread). ctest runs the built programs under Wine.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One modfuse.exe that needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(MODFUSE_WINE NAMES wine wine64)
if(MODFUSE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MODFUSE_WINE})
endif()
