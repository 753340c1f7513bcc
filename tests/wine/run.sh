#!/usr/bin/env bash
# Runs a Windows test program under Wine, with a prefix of its own and a second drive S:
# on another file system (/dev/shm where it exists), so that moves across volumes are tried.
#   tests/wine/run.sh PROGRAM.exe PREFIX [arguments...]
# With VLIRN_WINE_USER=nobody (and run as root) the program runs as that ordinary user, with
# a prefix of that user's: Wine run by root ignores a file's read-only mark, as root ignores
# permission bits on Linux, and Windows does not.
set -euo pipefail
program=$(realpath -m "$1") prefix=$(realpath -m "$2")
shift 2
command -v wine >/dev/null || { echo "skipped: wine is not installed"; exit 77; }
if [ -n "${VLIRN_WINE_USER:-}" ] && [ "$(id -u)" = 0 ]; then
  user=$VLIRN_WINE_USER
  unset VLIRN_WINE_USER
  id "$user" >/dev/null 2>&1 || { echo "skipped: no user $user"; exit 77; }
  mkdir -p "$prefix"
  chown "$user:" "$prefix"
  exec setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
    env HOME="$prefix/home" USER="$user" "$0" "$program" "$prefix" "$@"
fi
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "${HOME:-$prefix/home}" 2>/dev/null || true
# The first run makes the prefix; it takes a while.
"$(dirname "$0")/prefix.sh" "$prefix"
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=$(mktemp -d)
drive=$(mktemp -d "$shm/vlirn-wine-XXXXXX")
trap 'rm -rf "$drive"' EXIT
ln -sfn "$drive" "$prefix/dosdevices/s:"
export VLIRN_SECOND_VOLUME='S:\'
# Folders of DLLs the program needs (Qt's, the C++ runtime's), given as Linux folders separated
# by ':', and Qt's plugins and fonts, as Windows sees them: on Z:.
windows_path() { local path=$1; echo "Z:${path//\//\\}"; }
if [ -n "${VLIRN_WINE_DLLS:-}" ]; then
  IFS=: read -ra folders <<<"$VLIRN_WINE_DLLS"
  WINEPATH=""
  for folder in "${folders[@]}"; do WINEPATH+="${WINEPATH:+;}$(windows_path "$folder")"; done
  export WINEPATH
fi
# Wine keeps Linux's QT_ variables from Windows programs (they are meant for Linux's Qt) and
# hands WINEQT_ ones over as QT_.
for variable in $(compgen -e | grep '^QT_' || true); do
  value=${!variable}
  if [[ "$value" = /* ]]; then value=$(windows_path "$value"); fi
  export "WINE$variable=$value"
done
wine "$program" "$@"
