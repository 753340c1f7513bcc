#!/usr/bin/env bash
# What the whole-system flush costs on sticks and cards: a Split of 200 files of 300 kB from the
# disk onto an exFAT and a FAT32 image on a loop device through FUSE, median of RUNS, the
# program as it is against the same program with sync() made a no-op (its flushes of single
# files and folders still done).
#   bench/cards.sh BUILD_DIR [RUNS]      (root: it mounts the images)
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-3}
work=$(mktemp -d /var/tmp/vlirn-cards-XXXXXX)
loop=""
cleanup() {
  umount "$work/mnt" 2>/dev/null || true
  [ -z "$loop" ] || losetup -d "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cc -shared -fPIC -O2 -o "$work/nosync.so" -x c - <<'C'
void sync(void) {}
C
mkdir -p "$work/template" "$work/mnt"
for f in $(seq 1 200); do head -c 300000 /dev/urandom >"$work/template/IMG_$f.JPG"; done

timed() { local start end; start=$(date +%s%N); "$@" >/dev/null; end=$(date +%s%N); echo $(( (end - start) / 1000000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
as_is() { "$build/bench/vlirn_driver" split "$work/src" "$work/mnt/out" 50; }
no_sync() { LD_PRELOAD="$work/nosync.so" "$build/bench/vlirn_driver" split "$work/src" "$work/mnt/out" 50; }

echo "| card | as it is (ms) | without the whole-system flush (ms) | ratio |"
echo "|---|---:|---:|---:|"
for kind in exfat fat32; do
  declare -A times=()
  for run in $(seq 1 "$runs"); do
    for way in as_is no_sync; do
      rm -f "$work/card.img"; truncate -s 256M "$work/card.img"
      if [ "$kind" = exfat ]; then mkfs.exfat "$work/card.img" >/dev/null; else mkfs.vfat -F 32 "$work/card.img" >/dev/null; fi
      loop=$(losetup -f --show "$work/card.img")
      if [ "$kind" = exfat ]; then mount.exfat-fuse "$loop" "$work/mnt" >/dev/null 2>&1; else fusefat -o rw+ "$loop" "$work/mnt" >/dev/null 2>&1; fi
      rm -rf "$work/src"; cp -a "$work/template" "$work/src"; sync
      times[$way]+="$(timed $way) "
      umount "$work/mnt"; losetup -d "$loop"; loop=""
    done
  done
  a=$(echo ${times[as_is]} | tr ' ' '\n' | median)
  n=$(echo ${times[no_sync]} | tr ' ' '\n' | median)
  echo "| $kind | $a | $n | $(awk -v a="$a" -v b="$n" 'BEGIN{printf "%.2f", a/b}') |"
  unset times
done
