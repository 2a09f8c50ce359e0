#!/usr/bin/env bash
# Installs the Debian packages the build, the simulator and the tests need.
# Does nothing when all of them are present; otherwise refreshes the package
# lists once and installs what is missing.
set -euo pipefail

packages=(
  cmake g++ make                      # the build
  googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind
  libzip-dev                          # the simulator unpacks FMUs
  zip                                 # the build packs simpleThermal.fmu
  libpugixml-dev                      # the simulator reads modelDescription.xml
  libsundials-dev                     # CVODE for Model Exchange runs
  gnuplot-nox                         # --plot
  python3 python3-xmlschema           # model description and archive tests
  clang libclang-rt-14-dev            # the URI fuzzer (libFuzzer)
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
