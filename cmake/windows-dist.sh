#!/usr/bin/env bash
# Lays out the Windows program ready to ship, zips it, and makes its setup program:
#   DIST/vlirn/  vlirn.exe, the Qt DLLs it needs, platforms/qwindows.dll, the styles plugin,
#                imageformats/qico.dll (the window's icon) and the mingw runtime DLLs
#   DIST/vlirn-windows-x64.zip
#   DIST/vlirn-VERSION-setup-x64.exe   (NSIS, packaging/windows/vlirn.nsi)
#   cmake/windows-dist.sh BUILD_DIR QT_PREFIX DIST
set -euo pipefail
build=$(realpath "$1") qt=$(realpath "$2") dist=$(realpath -m "$3")
out="$dist/vlirn"
version=2.1
setup="$dist/vlirn-$version-setup-x64.exe"
rm -rf "$out" "$dist/vlirn-windows-x64.zip" "$setup"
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

# The setup program installs exactly these files, and its uninstaller removes exactly these,
# deepest first, and then the folders they were in when nothing else is left in them.
lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT
(cd "$out" && find . -type f | sed 's|^\./||' | sort) >"$lists/all"
while IFS= read -r file; do
  folder=$(dirname "$file")
  if [ "$folder" = . ]; then
    echo "SetOutPath \"\$INSTDIR\""
  else
    echo "SetOutPath \"\$INSTDIR\\${folder//\//\\}\""
  fi
  echo "File \"$out/$file\""
done <"$lists/all" >"$lists/files.nsh"
echo 'SetOutPath "$INSTDIR"' >>"$lists/files.nsh"
{
  while IFS= read -r file; do echo "Delete \"\$INSTDIR\\${file//\//\\}\""; done <"$lists/all"
  (cd "$out" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r) |
    while IFS= read -r folder; do echo "RMDir \"\$INSTDIR\\${folder//\//\\}\""; done
} >"$lists/unfiles.nsh"
here=$(cd "$(dirname "$0")/.." && pwd)
makensis -V2 -DFILES="$lists/files.nsh" -DUNFILES="$lists/unfiles.nsh" -DOUTFILE="$setup" \
  -DVERSION="$version" -DSIZE_KB="$(du -sk "$out" | cut -f1)" -DICON="$here/window/desktop/vlirn.ico" \
  "$here/packaging/windows/vlirn.nsi"
echo "Windows program in $out, zipped as $dist/vlirn-windows-x64.zip, set up by $setup"
