#!/usr/bin/env bash
# Runs the window's Thai text tests as the Windows program meets Thai: with no dictionary of
# Thai words (Qt finds libthai on Linux and breaks Thai lines by it; on Windows there is none).
# The library is hidden in a mount namespace of this run only. Needs root and unshare.
#   tests/without_thai_dictionary.sh WINDOW_TESTS
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "skipped: hiding the Thai dictionary needs root"; exit 77; }
command -v unshare >/dev/null || { echo "skipped: unshare is not installed"; exit 77; }
library=$(ldconfig -p | awk '/libthai\.so\.0 /{print $NF; exit}')
[ -n "$library" ] || { echo "skipped: no libthai here, so the other run is already without it"; exit 77; }
exec unshare -m sh -c 'mount --bind /dev/null "$1" && exec "$2" --gtest_filter="ThaiText.*:QtBoxes.*"' sh "$library" "$1"
