#!/usr/bin/env bash
# Builds Qt 6.4.2 for 64-bit Windows with Debian's mingw-w64, from Debian's own qt6-base
# sources (with their bundled zlib, pcre2, harfbuzz, freetype, libpng, libjpeg and
# double-conversion) and Debian's host tools of the same version, and installs Core, Gui,
# Widgets, Concurrent and the Windows plugins into a cache folder outside the checkout. A
# cached build is reused. It takes about 25 minutes of both cores of a small machine.
#   cmake/qt-mingw.sh [PREFIX]          (default /var/cache/vlirn/qt-6.4.2-mingw; root)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=${1:-/var/cache/vlirn/qt-6.4.2-mingw}
if [ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ]; then
  echo "Qt for Windows is cached in $prefix"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
# apt-get source needs source entries; where the machine has none, they are derived from its
# own binary entries (Types: deb -> deb-src, "deb " -> "deb-src "), naming no host of ours, and
# removed again once the sources are fetched: the machine's package sources stay as they were.
added=()
remove_added_sources() {
  [ ${#added[@]} -gt 0 ] || return 0
  rm -f "${added[@]}"
  added=()
  apt-get update -q >/dev/null || true
}
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    grep -qE '^Types:[[:space:]]*deb[[:space:]]*$' "$file" || continue
    entry="/etc/apt/sources.list.d/vlirn-src-$(basename "$file")"
    sed 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$file" >"$entry"
    added+=("$entry")
  done
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/vlirn-src.list
    added+=(/etc/apt/sources.list.d/vlirn-src.list)
  fi
  apt-get update -q
fi
apt-get install -y -q --no-install-recommends dpkg-dev g++-mingw-w64-x86-64-posix qt6-base-dev-tools \
  cmake ninja-build >/dev/null

work=$(mktemp -d /var/tmp/vlirn-qt-XXXXXX)
trap 'remove_added_sources; rm -rf "$work"' EXIT
cd "$work"
apt-get source -q qt6-base=6.4.2+dfsg-10 >source.log 2>&1 || apt-get source -q qt6-base >source.log 2>&1 ||
  { cat source.log; exit 1; }
remove_added_sources
source=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)

# Debian's source drops the Wintab header (no tablet events); the Windows platform plugin of
# 6.4.2 needs the default dynamic OpenGL.
cmake -S "$source" -B build -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64-x86_64.cmake" -DCMAKE_CROSSCOMPILING_EMULATOR= \
  -DCMAKE_EXE_LINKER_FLAGS_INIT= -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DBUILD_WITH_PCH=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF -DFEATURE_system_textmarkdownreader=OFF \
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
  -DFEATURE_testlib=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF \
  >configure.log 2>&1 || { tail -n 60 configure.log; exit 1; }
cmake --build build --parallel "$(nproc)" >build.log 2>&1 || { tail -n 60 build.log; exit 1; }
cmake --install build >install.log 2>&1 || { tail -n 40 install.log; exit 1; }
echo "Qt for Windows installed in $prefix"
