#!/usr/bin/env bash
# Makes a Wine prefix at PREFIX as a Windows desktop has it, unless it is there already: Arial
# (as its metric twin Liberation Sans), Microsoft Sans Serif, and Tahoma and Leelawadee UI,
# Windows' fonts for Thai, as a Thai font. Making one takes a while; the tests reuse it.
#   tests/wine/prefix.sh PREFIX
set -euo pipefail
prefix=$(realpath -m "$1")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  wineboot --init >/dev/null 2>&1 || true
  wineserver --wait || true
fi
if [ ! -f "$prefix/.desktop-fonts" ]; then
  fonts=$(mktemp --suffix=.reg)
  trap 'rm -f "$fonts"' EXIT
  printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n' >"$fonts"
  for font in "Arial=Liberation Sans" "Tahoma=Loma" "Leelawadee UI=Loma" "Microsoft Sans Serif=Liberation Sans"; do
    printf '"%s"="%s"\r\n' "${font%%=*}" "${font#*=}" >>"$fonts"
  done
  wine regedit /S "Z:${fonts//\//\\}" >/dev/null 2>&1
  wineserver --wait || true
  grep -q '"Tahoma"="Loma"' "$prefix/user.reg" || { echo "the font replacements did not reach $prefix" >&2; exit 1; }
  touch "$prefix/.desktop-fonts"
fi
