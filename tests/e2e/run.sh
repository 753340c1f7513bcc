#!/usr/bin/env bash
# Starts an X server, a D-Bus session with the accessibility bus, and the program itself,
# then drives it as a person would (drive.py). Screenshots go to OUT.
#   tests/e2e/run.sh PROGRAM OUT
# Exits 77 (skipped) when this machine lacks the X server or the accessibility tools.
set -euo pipefail
program=$(realpath "$1")
out=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb dbus-run-session xdotool xwininfo import /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skipped: python3-pyatspi is not installed"; exit 77; }
mkdir -p "$out"

# The first free display number.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 800x600x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
# A loaded machine can take seconds to bring the server up.
for _ in $(seq 300); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X$display" ] || { echo "Xvfb did not start on :$display"; exit 1; }

export DISPLAY=":$display" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=0
# Not exec: the EXIT trap must stop the X server when the drive ends.
dbus-run-session -- /usr/bin/python3 "$here/drive.py" "$program" "$out"
