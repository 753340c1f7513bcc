#!/usr/bin/env bash
# Installs what is missing (Debian 12 packages), builds, and then either opens the window
# or runs every test.
#   ./setup.sh window    build and open the program
#   ./setup.sh test      build and run all tests
#   ./setup.sh windows   build Qt for Windows (once, cached) and the Windows program, zipped and
#                        with its setup program
set -euo pipefail
cd "$(dirname "$0")"

what=${1:-}
case "$what" in
  window|test|windows) ;;
  *) echo "usage: $0 window|test|windows" >&2; exit 2 ;;
esac

packages=(g++ cmake ninja-build pkg-config qt6-base-dev libgl-dev libgtest-dev libqt6svg6
          fonts-thai-tlwg fonts-liberation)
if [ "$what" = windows ]; then
  packages+=(g++-mingw-w64-x86-64-posix qt6-base-dev-tools dpkg-dev zip nsis)
fi
if [ "$what" = test ]; then
  packages+=(clang libclang-rt-14-dev strace xvfb xauth xdotool x11-utils imagemagick dbus dbus-x11
             at-spi2-core python3-pyatspi googletest g++-mingw-w64-x86-64-posix wine wine64
             e2fsprogs exfatprogs exfat-fuse dosfstools mtools fusefat fuse3 python3-pyfuse3 util-linux dpkg-dev lintian zip nsis
             python3-pefile tesseract-ocr tesseract-ocr-tha xclip qemu-system-x86 busybox-static cpio fdisk openbox
             openssh-server openssh-client sshfs samba smbnetfs iproute2 rsync ntfs-3g)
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
qt_windows=${VLIRN_QT_WINDOWS:-/var/cache/vlirn/qt-6.4.2-mingw}
# The Windows program (vlirn.exe) against the cached Qt for Windows, laid out, zipped, and
# made into a setup program.
build_windows_program() {
  cmake -S . -B "$build-windows-program" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_PREFIX_PATH="$qt_windows" \
        -DCMAKE_FIND_ROOT_PATH="$qt_windows" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  cmake --build "$build-windows-program"
  cmake/windows-dist.sh "$build-windows-program" "$qt_windows" "$build-windows-program/dist"
}
if [ "$what" = windows ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo cmake/qt-mingw.sh "$qt_windows"
  build_windows_program
  exit 0
fi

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
# The end-to-end test drives the same window that the offscreen window tests check here; the
# time left on a share behind a link is timed against the clock, which the sanitizers slow; the
# kill sweep kills the program with SIGKILL, where the sanitizers report nothing, at every step
# the first pass already killed it at.
ctest --test-dir "$build-asan" --output-on-failure -j2 -E '^(end_to_end|kill_sweep|LinkedShare\..*)$'

# The operations and their tests built for Windows with mingw-w64, run under Wine; with Qt for
# Windows at hand (./setup.sh windows builds it; building it takes longer than a test run
# should), the window's tests too, offscreen.
if [ -f "$qt_windows/lib/cmake/Qt6/Qt6Config.cmake" ]; then
  with_qt_windows=(-DVLIRN_WINDOW=ON -DCMAKE_PREFIX_PATH="$qt_windows" -DCMAKE_FIND_ROOT_PATH="$qt_windows"
                   -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
elif [ "${VLIRN_WINDOWS_REQUIRED:-}" = 1 ]; then
  echo "no Qt for Windows in $qt_windows, and this run must test the Windows program" >&2
  exit 1
else
  with_qt_windows=(-DVLIRN_WINDOW=OFF)
fi
cmake -S . -B "$build-windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DBUILD_TESTING=ON "${with_qt_windows[@]}"
cmake --build "$build-windows"
ctest --test-dir "$build-windows" --output-on-failure

# The Windows program itself under Wine.
if [ -f "$qt_windows/lib/cmake/Qt6/Qt6Config.cmake" ]; then
  build_windows_program
  tests/wine/gui.sh "$build-windows-program/dist/vlirn" "$build/screenshots-windows" \
    "$build-windows-program/dist/vlirn-2.1-setup-x64.exe"
else
  echo "skipped the Windows program under Wine: no Qt for Windows in $qt_windows (./setup.sh windows builds it)"
fi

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
