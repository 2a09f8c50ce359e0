# The Windows binary of the FMUs beside the Linux one: where the MinGW-w64
# cross compiler is installed, the Linux build configures a second build of
# this tree with cmake/mingw-w64-x86_64.cmake (the FMU libraries and the
# same-bytes driver only) in <build>/win64, and add_fmu(... WIN64) packs its
# DLL into the archive. Sets FMU_BUILD_WIN64 and FMU_WIN64_BINARY_DIR; the
# target fmu_win64 builds the sub-build.
find_program(FMU_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(FMU_MINGW_CXX)
  set(win64_default ON)
else()
  set(win64_default OFF)
endif()
option(FMU_BUILD_WIN64 "Build binaries/win64 with the MinGW-w64 cross compiler and pack it into the FMUs"
       ${win64_default})

if(FMU_BUILD_WIN64 AND NOT FMU_MINGW_CXX)
  fmu_require(FMU_MINGW_CXX "The MinGW-w64 cross compiler x86_64-w64-mingw32-g++-posix" g++-mingw-w64-x86-64-posix
              FMU_BUILD_WIN64)
endif()
if(NOT FMU_BUILD_WIN64)
  if(NOT FMU_MINGW_CXX)
    message(STATUS "FMUs for linux64 only: the MinGW-w64 cross compiler x86_64-w64-mingw32-g++-posix is not "
                   "installed (Debian package g++-mingw-w64-x86-64-posix; tools/install-deps.sh installs it)")
  else()
    message(STATUS "FMUs for linux64 only: FMU_BUILD_WIN64 is OFF")
  endif()
  return()
endif()

set(FMU_WIN64_BINARY_DIR ${PROJECT_BINARY_DIR}/win64)
message(STATUS "FMUs for linux64 and win64: the DLLs are built in ${FMU_WIN64_BINARY_DIR} by ${FMU_MINGW_CXX}")
include(ExternalProject)
ExternalProject_Add(fmu_win64
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${FMU_WIN64_BINARY_DIR}
  # Its steps' stamps inside it: a removed sub-build is configured again.
  STAMP_DIR ${FMU_WIN64_BINARY_DIR}/CMakeFiles/fmu_win64-stamp
  TMP_DIR ${FMU_WIN64_BINARY_DIR}/CMakeFiles/fmu_win64-tmp
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
             -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
             -DBUILD_TESTING=OFF -DFMU_BUILD_SIMULATOR=OFF -DFMU_BUILD_BENCHMARKS=OFF
             -DFMU_SAME_BYTES_DRIVER=${BUILD_TESTING} -DFMU_SHARED_DIR=${FMU_SHARED_DIR}
  INSTALL_COMMAND ""
  # Its own make decides what is out of date.
  BUILD_ALWAYS ON)

# The same-bytes test runs the Windows driver under Wine (cmake/wine-run.sh
# takes Debian's), in the sub-build's prefix.
if(EXISTS /usr/lib/wine/wine64)
  set(FMU_WINE_RUN ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${FMU_WIN64_BINARY_DIR}/wine)
else()
  message(STATUS "The same-bytes test of the two libraries is left out: /usr/lib/wine/wine64 not found (Debian "
                 "package wine64; tools/install-deps.sh installs it)")
endif()
