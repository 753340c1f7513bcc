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
# Every process this test starts carries this mark, so that none can be left behind unseen.
export VLIRN_E2E_RUN="$$-$display"
left_behind() {
  local pid
  # The search's own processes have ended once its list is read.
  for pid in $(grep -lz "^VLIRN_E2E_RUN=$VLIRN_E2E_RUN\$" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
    [ "$pid" != "$$" ] && [ -e "/proc/$pid" ] && echo "$pid"
  done
  true
}
stop_all() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  local pids; pids=$(left_behind)
  [ -z "$pids" ] || kill $pids 2>/dev/null || true
}
# -noreset: the server otherwise starts over each time its last client goes (the accessibility
# bus's launcher is one), and a program starting in that moment cannot connect.
Xvfb ":$display" -screen 0 800x600x24 -nolisten tcp -noreset >"$out/xvfb.log" 2>&1 &
xvfb=$!
trap stop_all EXIT
# A loaded machine can take seconds to bring the server up: the three minutes are a ceiling
# against hanging. Ready when a client can connect, not merely when its socket is there.
ready() { xwininfo -display ":$display" -root >/dev/null 2>&1; }
for _ in $(seq 1800); do ready && break; sleep 0.1; done
ready || { echo "Xvfb did not start on :$display"; cat "$out/xvfb.log"; exit 1; }

export DISPLAY=":$display" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=0
status=0
dbus-run-session -- /usr/bin/python3 "$here/drive.py" "$program" "$out" || status=$?
kill "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
# Give the session's helpers a moment to go with their bus (on a busy machine, seconds: the
# minute is a ceiling), then look for any that stayed.
for _ in $(seq 600); do [ -z "$(left_behind)" ] && break; sleep 0.1; done
leftover=$(left_behind)
if [ -n "$leftover" ]; then
  echo "processes left running by the test:"
  for pid in $leftover; do tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null; echo " ($pid)"; done
  exit 1
fi
exit "$status"
