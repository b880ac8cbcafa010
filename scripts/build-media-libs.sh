#!/usr/bin/env bash
# Cross-builds libopus, libsrtp2 and mbedtls as static MinGW-w64 libraries for the Windows
# .exe, from the same Debian 12 source packages whose builds the Linux agent links:
#   scripts/build-media-libs.sh PREFIX
# PREFIX gets include/, lib/lib{opus,srtp2,mbedtls,mbedx509,mbedcrypto}.a and the licence
# texts in share/licenses/{opus,libsrtp2,mbedtls}/. cmake/media_libraries.cmake runs it at
# configure time. The sources come from Debian's pool, each file checked against the
# sha256 below, and are kept in build/media-src/ for the next run. A prefix whose stamp
# names the versions and options of this script is left as it is; otherwise it is built
# anew beside it and swapped in whole, so a failed build leaves no half prefix behind.
# JOBS overrides the number of parallel compile jobs (default: the CPUs, at most 4).
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PREFIX" >&2; exit 2; }
prefix=$(realpath -m "$1")
script_sum=$(sha256sum <"$0" | cut -d' ' -f1)
cd "$(dirname "$0")/.."

cache=$PWD/build/media-src
pool=http://deb.debian.org/debian/pool/main
host=x86_64-w64-mingw32
cc=$host-gcc-posix
jobs=${JOBS:-$(nproc)}
[ "$jobs" -le 4 ] || jobs=4

# name version pool-dir orig-file orig-sha256 debian-file debian-sha256
packages=(
  "opus 1.3.1-3 o/opus opus_1.3.1.orig.tar.gz
   65b58e1e25b2a114157014736a3d9dfeaad8d41be1c8179866f144a2fb44ff9d
   opus_1.3.1-3.debian.tar.xz f4a145f0d5b9140106396fc0b0c515b1c3abd59f2aa5fb62b36b69886aa411bc"
  "libsrtp2 2.5.0-3 libs/libsrtp2 libsrtp2_2.5.0.orig.tar.gz
   8a43ef8e9ae2b665292591af62aa1a4ae41e468b6d98d8258f91478735da4e09
   libsrtp2_2.5.0-3.debian.tar.xz 3a3cafa12033d32cd0d5ad4d78f102bc6d998f7d67a17f262c436d0734865af4"
  "mbedtls 2.28.3-1 m/mbedtls mbedtls_2.28.3.orig.tar.gz
   3b4953aa55a681e084d31892d9904cc5328d6b4958ea57b90ae4b4f94ae69a8d
   mbedtls_2.28.3-1.debian.tar.xz 3e03c61f63c7bbcd0bf695b53e6663ab448cc2e15429cd67d0e4f32e699645a9"
)

# mbedtls options set on top of upstream's default config.h. The first five are Debian's
# own (debian/rules), so both builds of the agent get the same library: DTLS-SRTP for the
# media keys, threading on (winpthreads here, as glibc's pthreads there), CMAC, and the
# deprecation warnings. Debian's HAVEGE, MD2 and MD4 are left out: nothing here uses them.
# The rest are upstream defaults the agent depends on, named so that a change of defaults
# cannot drop them: DTLS itself, the exported keys SRTP is keyed from, self-signed
# certificates, and ECDHE-ECDSA with AES-GCM.
mbedtls_options=(
  MBEDTLS_SSL_DTLS_SRTP MBEDTLS_THREADING_C MBEDTLS_THREADING_PTHREAD MBEDTLS_CMAC_C
  MBEDTLS_DEPRECATED_WARNING
  MBEDTLS_SSL_PROTO_DTLS MBEDTLS_SSL_DTLS_HELLO_VERIFY MBEDTLS_SSL_DTLS_ANTI_REPLAY
  MBEDTLS_SSL_EXPORT_KEYS MBEDTLS_X509_CRT_WRITE_C MBEDTLS_X509_CREATE_C MBEDTLS_PK_WRITE_C
  MBEDTLS_ECDSA_C MBEDTLS_ECDH_C MBEDTLS_ECP_DP_SECP256R1_ENABLED
  MBEDTLS_KEY_EXCHANGE_ECDHE_ECDSA_ENABLED MBEDTLS_AES_C MBEDTLS_GCM_C MBEDTLS_SHA256_C
  MBEDTLS_SHA1_C MBEDTLS_MD_C MBEDTLS_CTR_DRBG_C MBEDTLS_ENTROPY_C
)
# Ciphers and key exchanges no browser's DTLS uses with us: each one left in would be linked
# into the exe through the cipher tables, and the exe must stay under 4 MB.
mbedtls_left_out=(
  MBEDTLS_CAMELLIA_C MBEDTLS_ARIA_C MBEDTLS_DES_C MBEDTLS_BLOWFISH_C MBEDTLS_XTEA_C MBEDTLS_ARC4_C
  MBEDTLS_CCM_C MBEDTLS_CHACHAPOLY_C MBEDTLS_CHACHA20_C MBEDTLS_POLY1305_C
  MBEDTLS_KEY_EXCHANGE_DHE_PSK_ENABLED MBEDTLS_KEY_EXCHANGE_DHE_RSA_ENABLED MBEDTLS_DHM_C
)

stamp_text() {
  printf 'host %s\ncflags -O2\nscript %s\n' "$host" "$script_sum"
  for p in "${packages[@]}"; do set -- $p; printf '%s %s\n' "$1" "$2"; done
  printf 'mbedtls options %s\n' "${mbedtls_options[*]}"
  printf 'mbedtls left out %s\n' "${mbedtls_left_out[*]}"
}

complete() {  # complete DIR: the stamp matches and every library is there
  [ -f "$1/lirvano-media.stamp" ] && [ "$(cat "$1/lirvano-media.stamp")" = "$(stamp_text)" ] || return 1
  for lib in opus srtp2 mbedtls mbedx509 mbedcrypto; do [ -f "$1/lib/lib$lib.a" ] || return 1; done
}

complete "$prefix" && exit 0
mkdir -p "$(dirname "$prefix")" "$cache"
# Both Windows presets configure against the same prefix; one builds, the other waits.
exec 9>"$prefix.lock"
flock 9
complete "$prefix" && exit 0

for tool in "$cc" make patch python3 curl; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

fetch() {  # fetch POOL-DIR FILE SHA256: into the cache, checked
  local file=$cache/$2
  if [ -f "$file" ] && echo "$3  $file" | sha256sum -c --status; then return; fi
  rm -f "$file"
  echo "downloading $pool/$1/$2" >&2
  curl -fsSL --retry 3 -o "$file.part" "$pool/$1/$2"
  if ! echo "$3  $file.part" | sha256sum -c --status; then
    echo "$2: sha256 is $(sha256sum "$file.part" | cut -d' ' -f1), expected $3; refusing it" >&2
    rm -f "$file.part"
    exit 1
  fi
  mv "$file.part" "$file"
}

work=$(mktemp -d "$cache/work.XXXXXX")
stage=$prefix.new
trap 'rm -rf "$work" "$stage"' EXIT
rm -rf "$stage"
mkdir -p "$stage"

unpack() {  # unpack NAME: upstream sources with Debian's patches applied, in $work/NAME
  local p
  for p in "${packages[@]}"; do
    set -- $p
    [ "$1" = "$name" ] && break
  done
  fetch "$3" "$4" "$5"
  fetch "$3" "$6" "$7"
  mkdir -p "$work/$name"
  tar -C "$work/$name" --strip-components=1 -xf "$cache/$4"
  tar -C "$work/$name" -xf "$cache/$6"
  if [ -f "$work/$name/debian/patches/series" ]; then
    local patch
    sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$work/$name/debian/patches/series" | while read -r patch _; do
      patch -d "$work/$name" -p1 -s -i "debian/patches/$patch"
    done
  fi
}

licence() {  # licence NAME FILE
  install -D -m 0644 "$work/$1/$2" "$stage/share/licenses/$1/$2"
}

cmake_build() {  # cmake_build NAME CMAKE-ARGS...
  local name=$1; shift
  cmake -S "$work/$name" -B "$work/$name-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-O2 \
    -DCMAKE_INSTALL_PREFIX="$stage" "$@" >"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log" >&2; exit 1; }
  cmake --build "$work/$name-build" -j "$jobs" >>"$work/$name.log" 2>&1 &&
    cmake --install "$work/$name-build" >>"$work/$name.log" 2>&1 ||
    { tail -50 "$work/$name.log" >&2; exit 1; }
}

name=opus
echo "building opus (float, SSE/AVX chosen at run time as upstream configures it)" >&2
unpack
# Upstream's hardening stays on (_FORTIFY_SOURCE and the stack protector): their checks
# are in GCC's libssp, which cmake/media_libraries.cmake links.
(cd "$work/opus" && ./configure --host=$host CC="$cc" AR=$host-gcc-ar-posix RANLIB=$host-gcc-ranlib-posix \
  CFLAGS=-O2 --prefix="$stage" --enable-static --disable-shared --disable-doc --disable-extra-programs) \
  >"$work/opus.log" 2>&1 || { tail -50 "$work/opus.log" >&2; exit 1; }
make -C "$work/opus" -j "$jobs" install >>"$work/opus.log" 2>&1 || { tail -50 "$work/opus.log" >&2; exit 1; }
licence opus COPYING

name=libsrtp2
echo "building libsrtp2 (its own AES, no OpenSSL)" >&2
unpack
# Its warnings are errors, and the debug prints pass ntohl's u_long (32 bits on Windows) to %x.
cmake_build libsrtp2 -DENABLE_OPENSSL=OFF -DENABLE_NSS=OFF -DENABLE_MBEDTLS=OFF \
  -DBUILD_SHARED_LIBS=OFF -DTEST_APPS=OFF -DBUILD_WITH_WARNINGS=OFF
licence libsrtp2 LICENSE

name=mbedtls
echo "building mbedtls (DTLS-SRTP on)" >&2
unpack
for option in "${mbedtls_options[@]}"; do
  python3 "$work/mbedtls/scripts/config.py" -f "$work/mbedtls/include/mbedtls/config.h" set "$option"
done
for option in "${mbedtls_left_out[@]}"; do
  python3 "$work/mbedtls/scripts/config.py" -f "$work/mbedtls/include/mbedtls/config.h" unset "$option"
done
# The release tarball carries the generated sources; GEN_FILES would remake them with perl.
cmake_build mbedtls -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF -DGEN_FILES=OFF \
  -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF
licence mbedtls LICENSE

rm -rf "$stage"/lib/*.la "$stage/lib/pkgconfig" "$stage/lib/cmake" "$stage/share/aclocal"
stamp_text >"$stage/lirvano-media.stamp"
rm -rf "$prefix"
mv "$stage" "$prefix"
echo "media libraries installed in $prefix" >&2
