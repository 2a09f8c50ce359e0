# Cross build for 64-bit Windows with Debian's MinGW-w64 g++ (posix thread
# model, package g++-mingw-w64-x86-64-posix). Programs built here run under
# Wine (package wine64) through cmake/wine-run.sh, with a Wine prefix of the
# build's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(FMU_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${FMU_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FMU_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${FMU_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${FMU_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread go into every binary: what is built here
# needs nothing beyond Windows' own DLLs, under Wine as on Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine)
