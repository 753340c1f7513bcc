#!/usr/bin/env bash
# Installs what is missing (Debian 12 packages), builds, and then either opens the window
# or runs every test.
#   ./setup.sh window    build and open the program
#   ./setup.sh test      build and run all tests
set -euo pipefail
cd "$(dirname "$0")"

what=${1:-}
case "$what" in
  window|test) ;;
  *) echo "usage: $0 window|test" >&2; exit 2 ;;
esac

packages=(g++ cmake ninja-build pkg-config qt6-base-dev libgl-dev libgtest-dev libbenchmark-dev
          fonts-thai-tlwg fonts-liberation xvfb xauth strace)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DBUILD_TESTING=ON
cmake --build "$build"

if [ "$what" = window ]; then
  exec "$build/window/vlirn"
fi
ctest --test-dir "$build" --output-on-failure
