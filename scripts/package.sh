#!/usr/bin/env bash
# The Windows release: builds the Release .exe (MinGW-w64, static), strips it and packs
#   dist/lirvano-VERSION-windows-x64.zip
# with a short README for Windows users and the licence texts of everything linked into
# the .exe (GCC's runtime, the mingw-w64 runtime with winpthreads, Boost, zlib), taken from
# the Debian packages that provide them, and of libopus, libsrtp2 and mbedtls, from the
# sources scripts/build-media-libs.sh built them from. Prints the zip's path. The .exe is signed when a
# certificate is given in the environment (scripts/sign-exe.sh says how); otherwise it says
# that it is not.
#   scripts/package.sh [PRESET]
# PRESET is the CMake preset to build with: windows-release (the default; -O2, which keeps
# the stripped exe with its codec and TLS libraries under 4 MB where -O3 does not) for a
# release; scripts/test.sh passes windows to pack the tree its tests just built.
#
# The Linux package: builds the agent natively and packs
#   dist/lirvano_VERSION_ARCH.deb
# with the program in /usr/bin, a desktop entry that starts it in a terminal, its man page
# (made from the README's options), the udev rule for /dev/uinput and the licences.
# Its dependencies are what the program links, at the versions dpkg-shlibdeps reads from
# the build machine's libraries (Debian 12; Ubuntu 22.04 has them too). Prints its path.
#   scripts/package.sh deb [PRESET]
# Without PRESET a Release tree of its own is built; scripts/test.sh passes linux.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = deb ]; then
  exec packaging/deb/build-deb.sh "${2:-}"
fi

preset=${1:-windows-release}
build=build/$preset
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target lirvano >&2
version=$(sed -n 's/.*agentVersion = "\(.*\)";/\1/p' "$build/generated/version.hpp")
[ -n "$version" ] || { echo "no version in $build/generated/version.hpp" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
name=lirvano-$version-windows-x64
mkdir -p "$stage/$name/licenses"
x86_64-w64-mingw32-strip -o "$stage/lirvano-stripped.exe" "$build/agent/lirvano.exe"
scripts/sign-exe.sh "$stage/lirvano-stripped.exe" "$stage/$name/lirvano.exe"
rm -f "$stage/lirvano-stripped.exe"
size=$(stat -c %s "$stage/$name/lirvano.exe")
limit=$((4 * 1024 * 1024))
if [ "$size" -gt "$limit" ]; then
  echo "lirvano.exe is $size bytes, more than 4 MB" >&2
  exit 1
fi

# Windows' Notepad and most editors read LF, but CRLF is what every one of them shows right.
sed "s/@VERSION@/$version/; s/\$/\r/" packaging/windows/README.txt >"$stage/$name/README.txt"

licence() {  # licence FILE-IN-ZIP LICENCE-FILE
  [ -f "$2" ] || { echo "missing $2 (scripts/install-deps.sh or scripts/build-media-libs.sh installs it)" >&2; exit 1; }
  sed 's/$/\r/' "$2" >"$stage/$name/licenses/$1"
}
licence gcc-runtime.txt /usr/share/doc/gcc-mingw-w64-base/copyright
licence mingw-w64-runtime-and-winpthreads.txt /usr/share/doc/mingw-w64-x86-64-dev/copyright
licence zlib.txt /usr/share/doc/libz-mingw-w64-dev/copyright
# Debian's Boost file lists every source file; the one licence they share is enough.
awk '/^ Boost Software License - Version 1.0/ { grab = 1 }
     grab && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print; next }
     grab { exit }' /usr/share/doc/libboost1.81-dev/copyright | sed 's/$/\r/' >"$stage/$name/licenses/boost.txt"
[ -s "$stage/$name/licenses/boost.txt" ] || { echo "no Boost licence text found" >&2; exit 1; }
media=$(sed -n 's/^LIRVANO_MEDIA_PREFIX:PATH=//p' "$build/CMakeCache.txt")
licence opus.txt "$media/share/licenses/opus/COPYING"
licence libsrtp2.txt "$media/share/licenses/libsrtp2/LICENSE"
licence mbedtls.txt "$media/share/licenses/mbedtls/LICENSE"

mkdir -p dist
rm -f "dist/$name.zip"
/usr/bin/python3 - "$stage" "$name" "dist/$name.zip" <<'PY'
import os, sys, zipfile
stage, name, out = sys.argv[1:]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for root, _, files in sorted(os.walk(os.path.join(stage, name))):
        for f in sorted(files):
            path = os.path.join(root, f)
            z.write(path, os.path.relpath(path, stage))
PY
echo "dist/$name.zip"
