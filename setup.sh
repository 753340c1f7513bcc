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

packages=(g++ cmake ninja-build pkg-config qt6-base-dev libgl-dev libgtest-dev libqt6svg6
          fonts-thai-tlwg fonts-liberation)
if [ "$what" = test ]; then
  packages+=(clang libclang-rt-14-dev strace xvfb xauth xdotool x11-utils imagemagick dbus dbus-x11
             at-spi2-core python3-pyatspi googletest g++-mingw-w64-x86-64-posix wine wine64
             e2fsprogs exfatprogs exfat-fuse dosfstools fusefat fuse3 util-linux dpkg-dev lintian)
fi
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
ctest --test-dir "$build" --output-on-failure -j2

# The Debian package: lintian, then installed, tested end to end and purged (as root).
tests/package/run.sh "$build"

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S . -B "$build-asan" -G Ninja -DBUILD_TESTING=ON -DVLIRN_SANITIZE=ON
cmake --build "$build-asan"
ctest --test-dir "$build-asan" --output-on-failure -j2

# The operations and their tests built for Windows with mingw-w64, run under Wine.
cmake -S . -B "$build-windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DVLIRN_WINDOW=OFF -DBUILD_TESTING=ON
cmake --build "$build-windows"
ctest --test-dir "$build-windows" --output-on-failure

# Bounded fuzzing of the group-size text and of small trees through Split and Mix.
CC=clang CXX=clang++ cmake -S . -B "$build-fuzz" -G Ninja -DBUILD_TESTING=ON -DVLIRN_FUZZ=ON
cmake --build "$build-fuzz" --target group_size_fuzz tree_fuzz
for target in group_size_fuzz tree_fuzz; do
  mkdir -p "$build-fuzz/corpus-$target"
  if ! "$build-fuzz/tests/fuzz/$target" -max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=1 \
       -artifact_prefix="$build-fuzz/" "$build-fuzz/corpus-$target" >"$build-fuzz/$target.log" 2>&1; then
    tail -n 40 "$build-fuzz/$target.log" >&2
    echo "$target found a fault; the input is in $build-fuzz/" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$build-fuzz/$target.log"
done
