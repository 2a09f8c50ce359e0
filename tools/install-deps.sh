#!/usr/bin/env bash
# Installs the Debian packages of every part of the build, its tests and CI.
# Does nothing when all of them are present; otherwise refreshes the package
# lists once and installs what is missing. simpleThermal.fmu alone
# (-DFMU_BUILD_SIMULATOR=OFF -DBUILD_TESTING=OFF -DFMU_BUILD_BENCHMARKS=OFF)
# needs only the first two lines, and the MinGW-w64 line for its win64 binary.
set -euo pipefail

packages=(
  cmake g++ make binutils             # the build (binutils' objcopy strips the packed libraries)
  zip                                 # the build packs simpleThermal.fmu
  libzip-dev                          # the simulator unpacks FMUs
  libpugixml-dev                      # the simulator reads modelDescription.xml
  libsundials-dev                     # CVODE for Model Exchange runs, KINSOL for systems' loops
  libdragonbox-dev                    # the shortest digits of the simulator's numbers
  gnuplot-nox                         # --plot and the main job's plot
  googletest libgtest-dev libgmock-dev # the tests
  python3 python3-xmlschema           # model description and archive tests
  python3-scipy                       # the .mat results read back by another reader
  libopenmpi-dev openmpi-bin          # sweeps on MPI ranks, and their tests
  libbenchmark-dev                    # the benchmarks
  valgrind                            # the memcheck run
  clang libclang-rt-14-dev            # the clang build and the fuzzers (libFuzzer)
  clang-format                        # the formatting check
  g++-mingw-w64-x86-64-posix          # binaries/win64 and the win64 preset (cross compiler)
  wine64                              # the win64 tests and the same-bytes test run under Wine
  help2man                            # fmu-simulator's man page
  dpkg-dev file                       # the packages' dependencies (dpkg-shlibdeps, which CPack feeds by file)
  lintian                             # the packages' checks
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
