#!/usr/bin/env bash
# Builds the Windows packages of a configured and built tree into a scratch directory and
# tries them under wine: the ZIP's file list, its files against the sources and its program
# on a small dialogue; then the installer, which must be 64-bit, installed silently into the
# scratch directory, its program run the same way, and its uninstaller, which must take
# everything away again.
#
#   check_windows_packages.sh CPACK CPACK_CONFIG SCRATCH_DIR VERSION WINE_RUN
set -euo pipefail

cpack=$1
config=$2
scratch=$3
version=$4
wine_run=$5
sources=$(cd "$(dirname "$0")/.." && pwd)
name=matpow-$version-win64

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The path wine gives a Linux path: drive Z: is the root.
windows_path() {
  printf 'Z:%s' "${1//\//\\}"
}

# Runs a packed program on a small dialogue under wine: 5 squared is 25.
squares_five() {
  local status=0 output
  output=$(printf '1\n2\n5\n' | "$wine_run" "$1") || status=$?
  [ "$status" -eq 0 ] || fail "$1 ended with status $status"
  grep -q $'^Elemento \\[1,1\\] :   25.00\r$' <<<"$output" || fail "$1 did not square 5: $output"
}

# The files below a folder, one relative path a line, sorted.
files_below() {
  (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
}

rm -rf "$scratch"
mkdir -p "$scratch"
# Each package strips its own copy of the program, and strip writes the time of day into a PE
# header's time stamp (and so its checksum): two packages made across a second's turn would
# hold programs one second apart. A fixed time makes them the same program, as they should be.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(stat -c %Y "$config")}
if ! "$cpack" -G "ZIP;NSIS" --config "$config" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack could not build the packages" >&2
  exit 1
fi
zip=$scratch/$name.zip
installer=$scratch/$name.exe
for package in "$zip" "$installer"; do
  [ -f "$package" ] || {
    ls "$scratch" >&2
    echo "FAIL: no $package" >&2
    exit 1
  }
done

# The ZIP: one folder of the package's name holding exactly these three files.
listed=$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)
expected=$(printf '%s\n' "$name/LICENSE" "$name/README.md" "$name/matpow.exe")
[ "$listed" = "$expected" ] || fail "files in the ZIP:
$listed
expected:
$expected"
unzip -q "$zip" -d "$scratch/zip"
unpacked=$scratch/zip/$name
cmp -s "$unpacked/README.md" "$sources/README.md" || fail "the ZIP's README differs"
cmp -s "$unpacked/LICENSE" "$sources/LICENSE" || fail "the ZIP's LICENSE differs"
squares_five "$unpacked/matpow.exe"

# The installer is a 64-bit program (machine 8664 in its PE header).
machine=$(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read(4096)
pe = struct.unpack_from("<I", data, 0x3C)[0]
print("%04X" % struct.unpack_from("<H", data, pe + 4)[0] if data[pe:pe + 4] == b"PE\0\0" else "none")
' "$installer")
[ "$machine" = 8664 ] || fail "the installer's machine is $machine, not x64 (8664)"

# A silent install into the scratch folder: /D must be the last argument, a Windows path.
target=$scratch/installed
status=0
"$wine_run" "$installer" /S "/D=$(windows_path "$target")" </dev/null || status=$?
[ "$status" -eq 0 ] || fail "the installer ended with status $status"
expected=$(printf '%s\n' LICENSE README.md Uninstall.exe matpow.exe)
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/matpow"
installed=$(files_below "$target" 2>/dev/null || true)
[ "$installed" = "$expected" ] || fail "files installed:
$installed
expected:
$expected"
cmp -s "$target/README.md" "$sources/README.md" || fail "the installed README differs"
cmp -s "$target/LICENSE" "$sources/LICENSE" || fail "the installed LICENSE differs"
if ! cmp -s "$target/matpow.exe" "$unpacked/matpow.exe"; then
  fail "the installed and the zipped program differ: $(stat -c '%s bytes' "$target/matpow.exe" \
    "$unpacked/matpow.exe" | tr '\n' ' ')$(cmp -l "$target/matpow.exe" "$unpacked/matpow.exe" \
    2>&1 | head -n 5 | tr '\n' ';')"
fi
squares_five "$target/matpow.exe"
[ -f "$menu/matpow.lnk" ] || fail "no Start menu entry for matpow in $menu"

# The uninstaller copies itself elsewhere and returns at once; the copy does the work.
"$wine_run" "$target/Uninstall.exe" /S </dev/null || fail "the uninstaller ended with status $?"
for _ in $(seq 120); do
  [ -e "$target" ] || [ -e "$menu" ] || break
  sleep 0.5
done
[ ! -e "$target" ] || fail "left after the uninstall: $(files_below "$target" | tr '\n' ' ')"
[ ! -e "$menu" ] || fail "the Start menu entry is left after the uninstall"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "packages checked: $name.zip, $name.exe"
