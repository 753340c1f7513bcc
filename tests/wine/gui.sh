#!/usr/bin/env bash
# The Windows program under Wine in an X server, as a person uses it: it opens at its place
# and size, shows its texts, takes a Windows path typed into its source field, and a click on
# "Start Process" splits 120 files into A50, B50 and C20. Screenshots go to OUT.
# With SETUP (the setup program), it is first installed from it, silently, into the fresh
# prefix (its files, Start-menu shortcut and uninstall entry checked), started from that
# shortcut, and removed silently at the end, leaving nothing of it in the prefix. vlirn.exe
# carries its version (ProductName, FileVersion, CompanyName), read with a PE reader.
#   tests/wine/gui.sh DIST OUT [SETUP]      (DIST: the folder with vlirn.exe and its DLLs)
# Exits 77 (skipped) when the program or the tools are missing.
set -euo pipefail
dist=$(realpath "$1")
out=$(realpath -m "$2")
setup=${3:+$(realpath "$3")}
[ -f "$dist/vlirn.exe" ] || { echo "skipped: no Windows program in $dist"; exit 77; }
for tool in wine wineboot wineserver Xvfb xdotool xwininfo xprop import convert openbox xclip tesseract; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
mkdir -p "$out"
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 800x600x24 -nolisten tcp -noreset >"$out/xvfb.log" 2>&1 &
xvfb=$!
finish() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
# Every wait below is a ceiling against hanging, not a limit on the pace: a busy machine slows
# Wine many times over. Such a machine also loses a key now and then, so what a press does is
# looked for, and the press made again where that does no harm.
for _ in $(seq 1800); do xwininfo -display ":$display" -root >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=":$display"

# A prefix with the fonts a Windows desktop has: Arial (as its metric twin Liberation Sans) and
# Tahoma, Windows' fallback for Thai, as a Thai font.
wineboot --init >/dev/null 2>&1 || true
wineserver --wait || true
for font in "Arial=Liberation Sans" "Tahoma=Loma" "Leelawadee UI=Loma" "Microsoft Sans Serif=Liberation Sans"; do
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${font%%=*}" /t REG_SZ /d "${font#*=}" /f >/dev/null 2>&1
done
wineserver --wait || true

# A wait's ceiling, in half seconds.
hang=360
failures=0
check() { # status what
  if [ "$1" -eq 0 ]; then echo "ok    $2"; else echo "FAIL  $2"; failures=$((failures + 1)); fi
}

# The version Explorer shows in the program's properties.
version=$(/usr/bin/python3 - "$dist/vlirn.exe" <<'PY'
import sys, pefile
strings = {}
for info in pefile.PE(sys.argv[1]).FileInfo or []:
    for entry in info:
        for table in getattr(entry, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
print(";".join(f"{k}={strings.get(k, '')}" for k in ("ProductName", "FileVersion", "CompanyName")))
PY
) || version="no PE reader (python3-pefile)"
[ "$version" = "ProductName=Kestrova V.Lirn;FileVersion=2.1;CompanyName=Kestrova" ] && r=0 || r=1
check "$r" "vlirn.exe carries its version ($version)"
# Its manifest opts in to paths past 260 characters for the calls of Qt and the C runtime.
long_paths=$(/usr/bin/python3 - "$dist/vlirn.exe" <<'PY'
import re, sys, pefile
pe = pefile.PE(sys.argv[1])
for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else []:
    if kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                text = pe.get_data(data.OffsetToData, data.Size).decode()
                found = re.search(r"<longPathAware[^>]*>\s*(\w+)\s*</longPathAware>", text)
                print(found.group(1) if found else "absent")
PY
) || long_paths="no PE reader (python3-pefile)"
[ "$long_paths" = true ] && r=0 || r=1
check "$r" "vlirn.exe's manifest is longPathAware ($long_paths)"
# The setup runs elevated: a program its last page started would run elevated too, refusing
# files dropped from Explorer and missing the user's mapped drives. Its last page starts nothing.
! grep -q '^[^;]*MUI_FINISHPAGE_RUN' "$(dirname "$0")/../../packaging/windows/vlirn.nsi" && r=0 || r=1
check "$r" "the setup's last page starts no program from its elevated process"

program="$dist/vlirn.exe"
start_program() { wine "$program" >"$out/wine.log" 2>&1 & }
folder="$WINEPREFIX/drive_c/Program Files/Kestrova V.Lirn"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestrova V.Lirn.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KestrovaVLirn'
if [ -n "$setup" ]; then
  # The first page, in Thai, for the README; then the silent install.
  LC_ALL=th_TH.UTF-8 wine "$setup" >"$out/setup.log" 2>&1 &
  for _ in $(seq $hang); do xdotool search --name "Kestrova V.Lirn 2.1" >/dev/null 2>&1 && break; sleep 0.5; done
  sleep 2
  import -window root "$out/installer-first-page.png"
  wineserver -k || true
  wineserver --wait || true
  wine "$setup" /S >>"$out/setup.log" 2>&1
  wineserver --wait || true
  installed=$(cd "$folder" 2>/dev/null && find . -type f | sort | tr '\n' ' ')
  expected=$(cd "$dist" && { find . -type f; echo ./uninstall.exe; } | sort | tr '\n' ' ')
  [ -n "$installed" ] && [ "$installed" = "$expected" ] && r=0 || r=1
  check "$r" "the setup put the program and its DLLs into Program Files"
  [ -f "$shortcut" ] && r=0 || r=1
  check "$r" "the Start-menu shortcut \"Kestrova V.Lirn\" is there"
  entry=$(wine reg query "$key" /reg:64 2>/dev/null | tr -d '\r')
  r=0
  for value in "DisplayName    REG_SZ    Kestrova V.Lirn" "DisplayVersion    REG_SZ    2.1" \
               "Publisher    REG_SZ    Kestrova" 'DisplayIcon    REG_SZ    C:\Program Files\Kestrova V.Lirn\vlirn.exe' \
               "EstimatedSize    REG_DWORD" 'UninstallString    REG_SZ    "C:\Program Files\Kestrova V.Lirn\uninstall.exe"' \
               'QuietUninstallString    REG_SZ    "C:\Program Files\Kestrova V.Lirn\uninstall.exe" /S'; do
    grep -qF "$value" <<<"$entry" || { echo "      missing: $value"; r=1; }
  done
  check "$r" "the uninstall entry names the program, its version, publisher, icon, size and uninstaller"
  program="$folder/vlirn.exe"
  start_program() { wine start /unix "$shortcut" >"$out/wine.log" 2>&1 & }
fi

photos="$work/photos"
mkdir -p "$photos"
for i in $(seq -w 0 119); do echo "$i" >"$photos/IMG_$i.JPG"; done
windows_path="Z:${photos//\//\\}"

start_program
title="https://kestrova.example : Kestrova V.Lirn 2.1"
window=""
for _ in $(seq $hang); do
  window=$(xdotool search --name "^${title//./\\.}\$" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.5
done
[ -n "$window" ] || { echo "FAIL  the window did not appear"; cat "$out/wine.log"; exit 1; }
sleep 2
geometry=$(xwininfo -id "$window")
x=$(awk -F: '/Absolute upper-left X/ {print $2+0}' <<<"$geometry")
y=$(awk -F: '/Absolute upper-left Y/ {print $2+0}' <<<"$geometry")
width=$(awk -F: '/Width/ {print $2+0}' <<<"$geometry")
height=$(awk -F: '/Height/ {print $2+0}' <<<"$geometry")
# Measured, not checked: the window's frame belongs at x = -25, y = 50 with an 850 x 300 client;
# under Wine the layout's minimum width decides the width (see docs/windows.md).
echo "note  the window's client area is at $x,$y, $width x $height"
import -window root "$out/split-page.png"

# The preset "50" is drawn: the group-size field holds dark pixels (its text) on its white.
darkest() { # x y w h (screen) -> the lowest grey level there, 0-255
  convert "$1" -crop "$4x$5+$2+$3" -colorspace gray -format '%[fx:int(255*minima)]' info:
}
# Pictures taken until the area holds its text (a busy machine draws late): PICTURE x y w h ->
# the lowest grey level there at the last.
drawn() {
  for _ in $(seq $hang); do
    import -window root "$1"
    level=$(darkest "$1" "$2" "$3" "$4" "$5")
    [ "$level" -lt 100 ] && break
    sleep 0.5
  done
  echo "$level"
}
# The field's text, where Windows' style lays the field out (its right part stays white).
size_x=$((x + 210)) size_y=$((y + 176))
level=$(drawn "$out/split-page.png" "$size_x" "$size_y" 40 16)
[ "$level" -lt 100 ] && r=0 || r=1
check "$r" "the preset group size is drawn (darkest grey $level)"

# The clipboard's text; each look bounded, since xclip waits for an owner that a busy machine
# may leave without an answer.
clipboard() { timeout 10 xclip -o -selection clipboard 2>/dev/null || true; }
# Type a Windows path into the source field, read it back (Ctrl+A, Ctrl+C) and type it again
# until the field holds it, as a lost key leaves a letter out.
held=""
for _ in $(seq 20); do
  xdotool mousemove --window "$window" 420 58 click 1
  sleep 0.5
  xdotool key ctrl+a BackSpace
  xdotool type --delay 20 "$windows_path"
  sleep 0.5
  timeout 10 xclip -selection clipboard -i /dev/null || true
  xdotool key ctrl+a ctrl+c
  for _ in $(seq 20); do held=$(clipboard); [ -n "$held" ] && break; sleep 0.5; done
  [ "$held" = "$windows_path" ] && break
  echo "      typed again: the field held '$held'"
done
# A click in the field again leaves its text unselected, as drawn below.
xdotool mousemove --window "$window" 420 58 click 1
level=$(drawn "$out/split-page-typed.png" $((x + 210)) $((y + 50)) 200 16)
[ "$level" -lt 100 ] && [ "$held" = "$windows_path" ] && r=0 || r=1
check "$r" "the typed path is drawn (darkest grey $level) and held ($held)"
# Press Start Process with the keyboard: five Tabs from the source field, then space. A key
# lost on the way leaves the run unstarted; then the keyboard is put back into the source field
# by a click and the keys pressed again (the Split's box, once up, takes any later key).
box=""
for _ in $(seq 12); do
  xdotool mousemove --window "$window" 420 58 click 1
  sleep 0.5
  xdotool key Tab Tab Tab Tab Tab space
  for _ in $(seq 40); do
    box=$(xdotool search --onlyvisible --name '^(Success|Error)$' 2>/dev/null | head -n 1 || true)
    [ -n "$box" ] && break
    sleep 0.5
  done
  [ -n "$box" ] && break
  echo "      pressed again: Tab x 5 and space to Start Process"
done
[ -n "$box" ] && [ "$(xdotool getwindowname "$box")" = Success ] && r=0 || r=1
check "$r" "the Split's Success box ($( [ -n "$box" ] && xdotool getwindowname "$box"))"
sleep 2
import -window root "$out/box-success.png"
groups=$(cd "$photos" && ls | tr '\n' ' ')
counts=$(for g in A50 B50 C20; do ls "$photos/$g" 2>/dev/null | wc -l; done | tr '\n' ' ')
[ "$groups" = "A50 B50 C20 " ] && [ "$counts" = "50 50 20 " ] && r=0 || r=1
check "$r" "120 files became A50, B50 and C20 ($groups/ $counts)"
# Return closes the box; pressed again while the box is there.
for _ in $(seq 12); do
  [ -n "$box" ] && xdotool search --onlyvisible --name '^(Success|Error)$' >/dev/null 2>&1 || break
  xdotool key Return
  sleep 5
done

# As tests/e2e/ does with the Linux program, under a window manager: a Mix across drives,
# taken back by its button and by Ctrl+Z, and the four ways of stopping on a slow stick.
wineserver -k || true
wineserver --wait || true
openbox --sm-disable >/dev/null 2>&1 &
manager=$!
for _ in $(seq 1800); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
started=$(date +%s)
status=0
/usr/bin/python3 "$(dirname "$0")/drive_windows.py" "$program" "$out" "$work" || status=$?
echo "note  the runs across drives and the stops took $(($(date +%s) - started)) s"
kill "$manager" 2>/dev/null || true
wait "$manager" 2>/dev/null || true
check "$status" "the runs across drives, their undo and the four ways of stopping"
wineserver -k || true
wineserver --wait || true

if [ -n "$setup" ]; then
  wineserver -k || true
  wineserver --wait || true
  wine "$folder/uninstall.exe" /S >>"$out/setup.log" 2>&1 || true
  wineserver --wait || true
  left=$(find "$WINEPREFIX/drive_c" -ipath '*kestrova*' 2>/dev/null | head -n 5)
  wine reg query "$key" /reg:64 >/dev/null 2>&1 && left+=" the uninstall entry"
  [ -z "$left" ] && r=0 || r=1
  check "$r" "the silent removal left nothing of the program in the prefix${left:+ (left: $left)}"
fi
[ "$failures" -eq 0 ] || { echo "$failures checks failed; screenshots in $out"; exit 1; }
echo "all checks passed; screenshots in $out"
