#!/usr/bin/env bash
# Builds the Debian package of a configured and built tree into a scratch directory, then
# reads it back with dpkg-deb: its control fields, its file list, the packed files against
# the sources, and the packed program on a small dialogue.
#
#   check_package.sh CPACK CPACK_CONFIG SCRATCH_DIR VERSION [ARCHITECTURE RUN_WITH]
#
# ARCHITECTURE is the package's Debian architecture when it is not this machine's (arm64 for
# the ARM64 build), and RUN_WITH the emulator that runs its program here.
set -euo pipefail

cpack=$1
config=$2
scratch=$3
version=$4
architecture=${5:-$(dpkg --print-architecture)}
run_with=${6:-}
sources=$(cd "$(dirname "$0")/.." && pwd)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$scratch"
mkdir -p "$scratch"
if ! "$cpack" -G DEB --config "$config" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
shopt -s nullglob
debs=("$scratch"/*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "FAIL: expected one package in $scratch, found ${#debs[@]}" >&2
  exit 1
fi
deb=${debs[0]}
echo "package: $deb"

# Control fields, each exactly.
expect_field() {
  local actual
  actual=$(dpkg-deb -f "$deb" "$1")
  [ "$actual" = "$2" ] || fail "field $1 is '$actual', expected '$2'"
}
expect_field Package matpow
expect_field Version "$version"
expect_field Section math
expect_field Maintainer "matpow developers"
expect_field Architecture "$architecture"
[ "$(basename "$deb")" = "matpow_${version}_${architecture}.deb" ] ||
  fail "file name $(basename "$deb")"

info=$(dpkg-deb -I "$deb")
grep -qx ' Description: raise a square matrix of real numbers to a whole-number power' \
  <<<"$info" || fail "no one-line description in: $info"
grep -A1 '^ Description: ' <<<"$info" | tail -n 1 | grep -q '^  An interactive console program' ||
  fail "the long description does not follow the summary in: $info"
# A program linked on its own needs nothing installed; one linked to shared libraries (the
# sanitizer builds) must name the C library it needs.
if grep -q '^ Depends: ' <<<"$info"; then
  grep -Eq '^ Depends: .*libc6' <<<"$info" || fail "no dependency on libc6 in: $info"
fi

# The files: exactly these four, owned by root, the program executable.
contents=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$contents" | sort)
expected=$(printf '%s\n' ./usr/bin/matpow ./usr/share/doc/matpow/LICENSE \
  ./usr/share/doc/matpow/README.md ./usr/share/man/man1/matpow.1 | sort)
[ "$files" = "$expected" ] || fail "files in the package:
$files
expected:
$expected"
awk '$6 == "./usr/bin/matpow"' <<<"$contents" | grep -q '^-rwxr-xr-x root/root ' ||
  fail "usr/bin/matpow is not an executable owned by root: $contents"
if awk '$2 != "root/root"' <<<"$contents" | grep -q .; then
  fail "entries not owned by root: $contents"
fi

# The packed files are the sources, and the packed program runs: 5 squared is 25.
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
cmp -s "$root/usr/share/man/man1/matpow.1" "$sources/man/matpow.1" || fail "manual page differs"
cmp -s "$root/usr/share/doc/matpow/README.md" "$sources/README.md" || fail "README differs"
cmp -s "$root/usr/share/doc/matpow/LICENSE" "$sources/LICENSE" || fail "LICENSE differs"
# The program is one for the package's processor: the ELF header's machine field.
declare -A elf_machines=([amd64]=62 [arm64]=183)
machine=$(od -An -tu2 -j18 -N2 "$root/usr/bin/matpow" | tr -d ' ')
[ "$machine" = "${elf_machines[$architecture]:-unknown}" ] ||
  fail "usr/bin/matpow is for ELF machine $machine, not for $architecture"
status=0
output=$(printf '1\n2\n5\n' | $run_with "$root/usr/bin/matpow") || status=$?
[ "$status" -eq 0 ] || fail "the packed program ended with status $status"
grep -q $'^Elemento \\[1,1\\] :   25.00\r$' <<<"$output" ||
  fail "the packed program did not square 5: $output"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checked: $(basename "$deb")"
