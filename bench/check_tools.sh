#!/usr/bin/env bash
# What `make bench` needs beyond the build: Google Benchmark, OpenBLAS (the dgemm yardstick
# only; without it that line of the table is skipped), valgrind (callgrind counts), GNU time
# (wall time and peak memory), strace (system-call counts) and Python 3 (the input
# generator). Run as root, it installs what is missing with apt-get; otherwise it names the
# packages and stops when a required one is missing.
set -euo pipefail

required=(cmake ninja-build g++-12 make libbenchmark-dev valgrind time strace python3)
optional=(libopenblas-dev)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2> /dev/null | grep -q 'install ok installed'
}

if ! command -v dpkg-query > /dev/null; then
  echo "not a Debian system: make sure these are installed: ${required[*]} ${optional[*]}"
  exit 0
fi

missing=()
missing_optional=()
for package in "${required[@]}"; do installed "$package" || missing+=("$package"); done
for package in "${optional[@]}"; do installed "$package" || missing_optional+=("$package"); done
[[ ${#missing[@]} -eq 0 && ${#missing_optional[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  echo "installing: ${missing[*]} ${missing_optional[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" "${missing_optional[@]}"
  exit 0
fi

if [[ ${#missing_optional[@]} -gt 0 ]]; then
  echo "without ${missing_optional[*]} the OpenBLAS yardstick is skipped;" \
       "install it with: sudo apt-get install ${missing_optional[*]}"
fi
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "make bench needs: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
