#!/usr/bin/env bash
# Runs a Windows test program under Wine, with a prefix of its own and a second drive S:
# on another file system (/dev/shm where it exists), so that moves across volumes are tried.
#   tests/wine/run.sh PROGRAM.exe PREFIX [arguments...]
set -euo pipefail
program=$1 prefix=$(realpath -m "$2")
shift 2
command -v wine >/dev/null || { echo "skipped: wine is not installed"; exit 77; }
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  wineboot --init >/dev/null 2>&1 || true # the first run makes the prefix; it takes a while
  wineserver --wait || true
fi
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=$(mktemp -d)
drive=$(mktemp -d "$shm/vlirn-wine-XXXXXX")
trap 'rm -rf "$drive"' EXIT
ln -sfn "$drive" "$prefix/dosdevices/s:"
export VLIRN_SECOND_VOLUME='S:\'
wine "$program" "$@"
