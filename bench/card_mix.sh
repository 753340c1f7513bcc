#!/usr/bin/env bash
# A Mix within a card: the nested fixture (empty photos in folders of 20 subfolders) on an exFAT
# image on a loop device through exfat-fuse, gathered into one folder on the card, against its
# floor in the same run (the same renames, one plain rename a file, and the same clean-up), for
# each of SIZES, median of RUNS, the two taking turns on a card made afresh for each:
#   bench/card_mix.sh BUILD_DIR [RUNS] [SIZES]      (root: it mounts the images; SIZES 2000,4000,8000)
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-3}
sizes=${3:-2000,4000,8000}
work=$(mktemp -d /var/tmp/vlirn-card-mix-XXXXXX)
loop=""
cleanup() {
  umount "$work/mnt" 2>/dev/null || true
  [ -z "$loop" ] || losetup -d "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/mnt"

fresh_card() {
  rm -f "$work/card.img"; truncate -s 256M "$work/card.img"
  mkfs.exfat "$work/card.img" >/dev/null
  loop=$(losetup -f --show "$work/card.img")
  mount.exfat-fuse "$loop" "$work/mnt" >/dev/null 2>&1
  "$build/bench/vlirn_bench" fixture nested "$work/mnt/src" "$1"
  mkdir "$work/mnt/out"
}
put_away() { umount "$work/mnt"; losetup -d "$loop"; loop=""; }
timed() { local start end; start=$(date +%s%N); "$@" >/dev/null; end=$(date +%s%N); echo $(( (end - start) / 1000000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mix() { "$build/bench/vlirn_driver" mix "$work/mnt/src" "$work/mnt/out"; }
floor() { "$build/bench/vlirn_bench" floor mix "$work/mnt/src" "$work/mnt/out"; }

echo "| files | Mix (ms) | floor (ms) | ratio |"
echo "|---:|---:|---:|---:|"
for files in ${sizes//,/ }; do
  declare -A times=()
  for run in $(seq 1 "$runs"); do
    for way in mix floor; do
      fresh_card "$files"
      times[$way]+="$(timed $way) "
      moved=$(find "$work/mnt/out" -type f | wc -l)
      [ "$moved" -eq "$files" ] || { echo "$way moved $moved of $files" >&2; exit 1; }
      put_away
    done
  done
  m=$(echo ${times[mix]} | tr ' ' '\n' | median)
  f=$(echo ${times[floor]} | tr ' ' '\n' | median)
  echo "| $files | $m | $f | $(awk -v a="$m" -v b="$f" 'BEGIN{printf "%.2f", a/b}') |"
  unset times
done
