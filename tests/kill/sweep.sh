#!/usr/bin/env bash
# Kills cross-volume Splits and Mixes at the Nth use of each system call of the copy path
# (SIGKILL injected by strace), then checks what a kill may leave: every file complete in at
# least one place, nothing partial under a real name or a "name (n)" of it, no temporary
# where unnamed temporaries exist. Then the same run again to completion: every original
# present once, complete, and no temporary left anywhere.
#   tests/kill/sweep.sh DRIVER [MAX_KILLS_PER_DESTINATION]
# Destinations: /dev/shm, an ext4 image, an exFAT image through FUSE and an NTFS image through
# ntfs-3g, where the check before moving probes the drive (root only).
# Exits 77 (skipped) when strace or root is missing.
set -euo pipefail
driver=$(realpath "$1")
max_kills=${2:-300}
command -v strace >/dev/null || { echo "skipped: strace is not installed"; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "skipped: mounting the images needs root"; exit 77; }

work=$(mktemp -d)
loop="" mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  [ -z "$loop" ] || losetup -d "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A few dozen files of 0.1-3 MB, twins across folders; the checksums are the inventory.
make_fixture() { # dir
  local dir=$1 i size
  mkdir -p "$dir/cam1" "$dir/cam2/day"
  for i in $(seq 1 12); do
    size=$(( (i * 250000) % 3000000 + 100000 ))
    head -c "$size" /dev/urandom >"$dir/IMG_$i.JPG"
  done
  for i in 1 2 3 4; do head -c $((i * 400000)) /dev/urandom >"$dir/cam1/IMG_$i.JPG"; done
  for i in 1 2; do head -c $((i * 700000)) /dev/urandom >"$dir/cam2/day/IMG_$i.JPG"; done
}
sums() { [ -d "$1" ] || return 0; (cd "$1" && find . -type f ! -name '.vlirn-*' -exec md5sum {} + 2>/dev/null | awk '{print $1}' | sort); }

mkdir -p "$work/ext4" "$work/exfat" "$work/ntfs"
truncate -s 256M "$work/ext4.img" && mkfs.ext4 -q -F "$work/ext4.img" && mount -o loop "$work/ext4.img" "$work/ext4" && mounts+=("$work/ext4")
truncate -s 256M "$work/exfat.img" && mkfs.exfat "$work/exfat.img" >/dev/null && loop=$(losetup -f --show "$work/exfat.img") &&
  mount.exfat-fuse "$loop" "$work/exfat" && mounts+=("$work/exfat")
truncate -s 256M "$work/ntfs.img" && mkntfs -F -Q "$work/ntfs.img" >/dev/null 2>&1 && ntfs-3g "$work/ntfs.img" "$work/ntfs" &&
  mounts+=("$work/ntfs")
shm=$(mktemp -d /dev/shm/vlirn-kill-XXXXXX)
trap 'cleanup; rm -rf "$shm"' EXIT

make_fixture "$work/fixture"
before=$(sums "$work/fixture")

calls=(openat copy_file_range sendfile fchmod fsetxattr utimensat fsync syncfs linkat renameat2 renameat unlinkat)
failures=0 total_kills=0
for dest_root in "$shm" "$work/ext4" "$work/exfat" "$work/ntfs"; do
  unnamed=yes
  [ "$dest_root" = "$work/exfat" ] || [ "$dest_root" = "$work/ntfs" ] && unnamed=no
  kills=0
  for op in split mix; do
    for call in "${calls[@]}"; do
      for n in 1 2 3 5 8 13 21 34; do
        [ "$kills" -lt "$max_kills" ] || break 3
        rm -rf "$work/src" "$dest_root/out"
        cp -a "$work/fixture" "$work/src"
        args=("$op" "$work/src" "$dest_root/out"); [ "$op" = split ] && args+=(7)
        status=0
        strace -f -qq -o /dev/null -e trace="$call" -e inject="$call":signal=SIGKILL:when="$n" \
          "$driver" "${args[@]}" >/dev/null 2>&1 || status=$?
        [ "$status" -eq 137 ] || break # the run had fewer than n such calls
        kills=$((kills + 1))
        where="$dest_root $op $call #$n"
        # Every file complete in at least one place, nothing that is not one of them.
        after=$( { sums "$work/src"; sums "$dest_root/out"; } | sort)
        missing=$(comm -23 <(echo "$before") <(echo "$after" | sort -u))
        foreign=$(comm -13 <(echo "$before") <(echo "$after" | sort -u))
        if [ -n "$missing" ] || [ -n "$foreign" ]; then
          echo "FAIL $where: lost $(echo -n "$missing" | grep -c .), partial or foreign $(echo -n "$foreign" | grep -c .)"
          failures=$((failures + 1))
        fi
        if [ "$unnamed" = yes ] && find "$dest_root/out" -name '.vlirn-*' 2>/dev/null | grep -q .; then
          echo "FAIL $where: a temporary was left"; failures=$((failures + 1))
        fi
        # The same run again, to the end: every original there exactly once or in both places.
        "$driver" "${args[@]}" >/dev/null 2>&1 || { echo "FAIL $where: the second run failed"; failures=$((failures + 1)); }
        again=$( { sums "$work/src"; sums "$dest_root/out"; } | sort -u)
        if [ "$again" != "$(echo "$before" | sort -u)" ]; then
          echo "FAIL $where: after the second run the files differ"; failures=$((failures + 1))
        fi
        # What the killed run left under hidden names, the second run removed.
        if find "$work/src" "$dest_root/out" -name '.vlirn-*' 2>/dev/null | grep -q .; then
          echo "FAIL $where: a temporary was left after the second run"; failures=$((failures + 1))
        fi
      done
    done
  done
  echo "$dest_root: $kills kills"
  total_kills=$((total_kills + kills))
done
echo "$total_kills kills, $failures failures"
[ "$failures" -eq 0 ]
