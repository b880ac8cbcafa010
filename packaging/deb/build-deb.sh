#!/usr/bin/env bash
# scripts/package.sh deb [PRESET]: see there.
set -euo pipefail
cd "$(dirname "$0")/../.."

preset=${1:-}
if [ -n "$preset" ]; then
  build=build/$preset
  cmake --preset "$preset" >/dev/null
else
  build=build/deb-release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target lirvano >&2
version=$(sed -n 's/.*agentVersion = "\(.*\)";/\1/p' "$build/generated/version.hpp")
[ -n "$version" ] || { echo "no version in $build/generated/version.hpp" >&2; exit 1; }
arch=$(dpkg --print-architecture)
# The date of the last commit, so that the same tree gives the same package.
epoch=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH=$epoch

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/root
install -d "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/applications" \
  "$root/usr/share/icons/hicolor/scalable/apps" "$root/usr/share/man/man1" \
  "$root/usr/share/doc/lirvano" "$root/lib/udev/rules.d"
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  -o "$root/usr/bin/lirvano" "$build/agent/lirvano"
chmod 0755 "$root/usr/bin/lirvano"
install -m 0644 packaging/deb/lirvano.desktop "$root/usr/share/applications/lirvano.desktop"
install -m 0644 web/icon.svg "$root/usr/share/icons/hicolor/scalable/apps/lirvano.svg"
install -m 0644 packaging/deb/70-lirvano-uinput.rules "$root/lib/udev/rules.d/70-lirvano-uinput.rules"
install -m 0755 packaging/deb/postinst "$root/DEBIAN/postinst"

packaging/deb/manpage.sh README.md "$version" "$(date -u -d "@$epoch" +%Y-%m-%d)" |
  gzip -9n >"$root/usr/share/man/man1/lirvano.1.gz"
sed "s/@VERSION@/$version/; s/@DATE@/$(date -u -R -d "@$epoch")/" packaging/deb/changelog.in |
  gzip -9n >"$root/usr/share/doc/lirvano/changelog.gz"

boost=$(awk '/^ Boost Software License - Version 1.0/ { grab = 1 }
     grab && /^ / { print; next }
     grab { exit }' /usr/share/doc/libboost1.81-dev/copyright)
[ -n "$boost" ] || { echo "no Boost licence text found" >&2; exit 1; }
BOOST="$boost" awk '{ if ($0 == "@BOOST_LICENSE@") print ENVIRON["BOOST"]; else print }' \
  packaging/deb/copyright.in >"$root/usr/share/doc/lirvano/copyright"
chmod 0644 "$root/usr/share/doc/lirvano/copyright"

# dpkg-shlibdeps reads the package's name from a control file in ./debian.
mkdir -p "$stage/shlibs/debian"
printf 'Source: lirvano\n\nPackage: lirvano\nArchitecture: any\n' >"$stage/shlibs/debian/control"
depends=$(cd "$stage/shlibs" && dpkg-shlibdeps -O -e "$root/usr/bin/lirvano" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed "s/@VERSION@/$version/; s/@ARCH@/$arch/; s/@SIZE@/$size/; s/@DEPENDS@/$depends/" \
  packaging/deb/control.in >"$root/DEBIAN/control"
(cd "$root" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z | xargs -0 md5sum) \
  >"$root/DEBIAN/md5sums"
find "$root" -type d -exec chmod 0755 {} +
find "$root" -exec touch -h -d "@$epoch" {} +

mkdir -p dist
out=dist/lirvano_${version}_${arch}.deb
rm -f "$out"
dpkg-deb --root-owner-group -Zxz --build "$root" "$out" >&2
echo "$out"
