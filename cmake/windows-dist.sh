#!/usr/bin/env bash
# Lays out the Windows program ready to ship, and zips it:
#   DIST/vlirn/  vlirn.exe, the Qt DLLs it needs, platforms/qwindows.dll, the styles plugin,
#                imageformats/qico.dll (the window's icon) and the mingw runtime DLLs
#   DIST/vlirn-windows-x64.zip
#   cmake/windows-dist.sh BUILD_DIR QT_PREFIX DIST
set -euo pipefail
build=$(realpath "$1") qt=$(realpath "$2") dist=$(realpath -m "$3")
out="$dist/vlirn"
rm -rf "$out" "$dist/vlirn-windows-x64.zip"
mkdir -p "$out/platforms" "$out/styles" "$out/imageformats"
cp "$build/window/vlirn.exe" "$out/"
for dll in Qt6Core Qt6Gui Qt6Widgets; do cp "$qt/bin/$dll.dll" "$out/"; done
cp "$qt/plugins/platforms/qwindows.dll" "$out/platforms/"
cp "$qt"/plugins/styles/*.dll "$out/styles/"
cp "$qt/plugins/imageformats/qico.dll" "$out/imageformats/"
# Qt's DLLs link the C++ runtime of mingw-w64 dynamically; it travels along.
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
for dll in libstdc++-6.dll libgcc_s_seh-1.dll; do cp "$gcc_dir/$dll" "$out/"; done
cp /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$out/"
(cd "$dist" && zip -qr vlirn-windows-x64.zip vlirn)
echo "Windows program in $out, zipped as $dist/vlirn-windows-x64.zip"
