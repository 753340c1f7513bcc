#!/usr/bin/env bash
# What the flushes that reach a card's media cost on FAT32 with the kernel's own vfat driver: a
# Mix of PHOTOS photos (20-200 kB) from ext4 onto a FAT32 partition in the power-cut harness's
# QEMU guest (no write log; the virtual disk's flushes reach this machine's disk), timed inside
# the guest, median of RUNS, this build against a baseline build (one without the flushes of a
# folder after syncfs).
#   bench/card_flushes.sh BUILD_DIR BASELINE_BUILD_DIR [RUNS] [PHOTOS]      (root)
set -euo pipefail
build=$(realpath "$1")
baseline=$(realpath "$2")
runs=${3:-3}
export PHOTOS=${4:-300} BENCH=1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /var/tmp/vlirn-card-flushes-XXXXXX)
trap 'rm -rf "$work"' EXIT
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timed() { # driver → seconds of the move in the guest
  "$here/../tests/powercut/run.sh" "$1" "$work/run" mix-fat32-onto | awk '/^move: /{print $2}'
}
# Taken in turns, so that what else runs on this machine weighs on both alike.
for _ in $(seq "$runs"); do
  echo "this $(timed "$build/bench/vlirn_driver")" >>"$work/times"
  echo "baseline $(timed "$baseline/bench/vlirn_driver")" >>"$work/times"
done
for way in this baseline; do
  times=$(awk -v way="$way" '$1 == way && NF == 2 {print $2}' "$work/times")
  [ -n "$times" ] || { echo "the guest did not run (see tests/powercut/run.sh)"; exit 1; }
  echo "$way: $(echo "$times" | median) s (runs: $(echo $times))"
done
