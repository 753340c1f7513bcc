#!/usr/bin/env bash
# A Split of 300 photos of 1 MiB between this machine's disk and the drives people bring, against
# `rsync -a --remove-source-files` (alone, and followed by `sync`, since the program's move is on
# the disk when it ends): onto XFS and Btrfs images on a loop device, onto an NTFS image through
# ntfs-3g, and off it back onto the disk. Median of RUNS, each side on a freshly made image.
#   bench/drives.sh BUILD_DIR [RUNS]      (root: it mounts the images)
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-3}
work=$(mktemp -d /var/tmp/vlirn-drives-XXXXXX)
cleanup() {
  umount "$work/mnt" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/template" "$work/mnt"
for f in $(seq 1 300); do head -c 1048576 /dev/urandom >"$work/template/IMG_$f.JPG"; done

timed() { local start end; start=$(date +%s%N); "$@" >/dev/null; end=$(date +%s%N); echo $(( (end - start) / 1000000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
make_drive() {
  umount "$work/mnt" 2>/dev/null || true
  rm -f "$work/drive.img"; truncate -s 1G "$work/drive.img"
  case $1 in
    xfs) mkfs.xfs -q -f "$work/drive.img"; mount -o loop "$work/drive.img" "$work/mnt" ;;
    btrfs) mkfs.btrfs -q -f "$work/drive.img" >/dev/null 2>&1; mount -o loop "$work/drive.img" "$work/mnt" ;;
    ntfs) mkntfs -q -F -Q "$work/drive.img" >/dev/null 2>&1; ntfs-3g "$work/drive.img" "$work/mnt" ;;
  esac
}
# Where the photos start and where they go, for each case.
fill() {
  rm -rf "$work/src" "$work/out"
  if [ "$1" = off ]; then mkdir -p "$work/mnt/src"; cp -a "$work/template/." "$work/mnt/src/"; else cp -a "$work/template" "$work/src"; fi
  sync; echo 3 >/proc/sys/vm/drop_caches 2>/dev/null || true
}
program() { "$build/bench/vlirn_driver" split "$1" "$2" 300; }
rsync_only() { rsync -a --remove-source-files "$1/" "$2/"; }
rsync_sync() { rsync -a --remove-source-files "$1/" "$2/"; sync; }

echo "| move | program (ms) | rsync (ms) | rsync + sync (ms) | program ÷ rsync | program ÷ (rsync + sync) |"
echo "|---|---:|---:|---:|---:|---:|"
for case in "onto xfs" "onto btrfs" "onto ntfs" "off ntfs"; do
  read -r way kind <<<"$case"
  declare -A times=()
  for run in $(seq 1 "$runs"); do
    for tool in program rsync_only rsync_sync; do
      make_drive "$kind"
      fill "$way"
      if [ "$way" = off ]; then from="$work/mnt/src" to="$work/out"; else from="$work/src" to="$work/mnt/out"; fi
      [ "$tool" = program ] || mkdir -p "$to"
      times[$tool]+="$(timed $tool "$from" "$to") "
    done
  done
  p=$(echo ${times[program]} | tr ' ' '\n' | median)
  r=$(echo ${times[rsync_only]} | tr ' ' '\n' | median)
  s=$(echo ${times[rsync_sync]} | tr ' ' '\n' | median)
  echo "| $case | $p | $r | $s | $(awk -v a="$p" -v b="$r" 'BEGIN{printf "%.2f", a/b}') | $(awk -v a="$p" -v b="$s" 'BEGIN{printf "%.2f", a/b}') |"
  unset times
done
