#!/usr/bin/env bash
# NTFS through the kernel's own ntfs3 and HFS+ through its hfsplus, which this machine's kernel
# may not have: a QEMU guest (Debian 12's 6.12 kernel from bookworm-security, unpacked, not
# installed, and a busybox initramfs) moves photos with the headless driver between an ext4
# disk and an NTFS disk and an HFS+ disk made here, and the disks are read back afterwards
# (the NTFS one here through ntfs-3g, the HFS+ one by the guest, mounted again).
#   tests/guestdrives/run.sh DRIVER WORK
# Exits 77 (skipped) when this machine cannot run it.
set -euo pipefail
driver=$(realpath "$1")
work=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "the guest's disks are filled through mounts, which need root"
[ -x /bin/busybox ] || skip "busybox-static is not installed"
for tool in qemu-system-x86_64 cpio mkfs.ext4 mkntfs ntfs-3g apt-get apt-cache dpkg-deb xz python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

# A 6.12 kernel and its modules, unpacked once from its package and kept.
kernel_cache=${VLIRN_DRIVES_KERNEL_CACHE:-/var/cache/vlirn/drives-kernel}
modules="virtio_blk crc16 mbcache jbd2 crc32c_generic ext4 nls_utf8 ntfs3 cdrom hfsplus"
if [ ! -f "$kernel_cache/vmlinuz" ] || [ ! -f "$kernel_cache/modules/ntfs3.ko" ] || [ ! -f "$kernel_cache/modules/hfsplus.ko" ]; then
  package=$(apt-cache search --names-only '^linux-image-6\.12\.[0-9]+\+deb12-amd64-unsigned$' 2>/dev/null |
            awk '{print $1}' | sort -V | tail -n 1)
  [ -n "$package" ] || skip "no Debian 6.12 kernel package is known to apt (bookworm-security)"
  fetch=$(mktemp -d)
  (cd "$fetch" && apt-get download "$package" >/dev/null 2>&1) || { rm -rf "$fetch"; skip "cannot download $package"; }
  dpkg-deb -x "$fetch"/*.deb "$fetch/root"
  rm -rf "$kernel_cache/modules"
  mkdir -p "$kernel_cache/modules"
  cp "$fetch"/root/boot/vmlinuz-* "$kernel_cache/vmlinuz"
  for module in $modules; do
    found=$(find "$fetch/root/lib/modules" -name "$module.ko*" | head -n 1)
    case "$found" in
      *.xz) xz -dc "$found" >"$kernel_cache/modules/$module.ko" ;;
      ?*) cp "$found" "$kernel_cache/modules/$module.ko" ;;
    esac
  done
  rm -rf "$fetch"
fi

rm -rf "$work"
mkdir -p "$work/initrd"/{bin,modules,proc,sys,dev,lib,lib64} "$work/mnt"
trap 'umount "$work/mnt" 2>/dev/null || true' EXIT

cp /bin/busybox "$work/initrd/bin/"
for applet in sh mount umount insmod mkdir sleep seq cat echo sed grep dmesg poweroff; do ln -s busybox "$work/initrd/bin/$applet"; done
cp "$driver" "$work/initrd/vlirn_driver"
for library in $(ldd "$driver" | awk '/=>/{print $3} /ld-linux/{print $1}'); do
  mkdir -p "$work/initrd$(dirname "$library")"
  cp -L "$library" "$work/initrd$library"
done
cp "$kernel_cache"/modules/*.ko "$work/initrd/modules/"
cp "$here/guest_init.sh" "$work/initrd/init"
chmod +x "$work/initrd/init"
(cd "$work/initrd" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

# The ext4 disk: photos to move onto NTFS, among them names NTFS refuses.
truncate -s 48M "$work/ext4.img"
mkfs.ext4 -q -F "$work/ext4.img"
mount -o loop "$work/ext4.img" "$work/mnt"
mkdir "$work/mnt/onto"
for name in 'a:b.jpg' 'lt<.jpg' 'trailingdot.' "caf$(printf '\351').jpg" ok.jpg; do echo "$name" >"$work/mnt/onto/$name"; done
# Onto HFS+: names hfsplus writes with "?" (two of them would meet on "????.jpg"), and a tree
# whose names differ only in the form of "é" (composed, decomposed) or in case, with one that
# Windows' rules would refuse and HFS+ takes, twice.
# One decomposed name meets no other: it is only listed composed.
nfc=$(printf 'caf\303\251.jpg') nfd=$(printf 'cafe\314\201.jpg') lone_nfd=$(printf 'n\314\203.jpg') lone_nfc=$(printf '\303\261.jpg')
mkdir "$work/mnt/hfsonto"
for name in '😀🎉.jpg' '😀.jpg' '🎉.jpg' "caf$(printf '\351').jpg" ok.jpg; do echo "$name" >"$work/mnt/hfsonto/$name"; done
hfs_tree=("a/$nfc" "b/$nfd" c/Photo.jpg d/photo.jpg e/ok.jpg "f/$lone_nfd" 'g/what?:.jpg')
for tree in hfskept hfsback; do
  for file in "${hfs_tree[@]}"; do mkdir -p "$work/mnt/$tree/${file%/*}"; echo "$file" >"$work/mnt/$tree/$file"; done
done
umount "$work/mnt"
# The NTFS disk, written through ntfs-3g: photos whose names Windows cannot open.
truncate -s 64M "$work/ntfs.img"
mkntfs -F -Q "$work/ntfs.img" >/dev/null 2>&1
ntfs-3g "$work/ntfs.img" "$work/mnt"
mkdir "$work/mnt/photos"
off_names=('a:b.jpg' 'what?.jpg' 'trailingdot.' ok.jpg)
for name in "${off_names[@]}"; do echo "$name" >"$work/mnt/photos/$name"; done
umount "$work/mnt"
# The HFS+ disk, empty: Debian has no maker of HFS+ volumes, so the test makes its own.
python3 "$here/make_hfsplus.py" "$work/hfsplus.img" 16

timeout 600 qemu-system-x86_64 -accel tcg -m 512 -smp 1 -nographic -no-reboot -nodefaults -serial stdio \
  -kernel "$kernel_cache/vmlinuz" -initrd "$work/initrd.gz" -append "console=ttyS0 quiet panic=-1" \
  -drive "file=$work/ext4.img,format=raw,if=virtio" -drive "file=$work/ntfs.img,format=raw,if=virtio" \
  -drive "file=$work/hfsplus.img,format=raw,if=virtio" \
  </dev/null >"$work/guest.log" 2>&1 || true
grep -a -o 'guest: .*' "$work/guest.log" || true
grep -aq 'guest: done' "$work/guest.log" || { cat "$work/guest.log"; echo "the guest did not finish"; exit 1; }

failed=0
expect() { # what, text the guest printed
  if grep -aqF -- "$2" "$work/guest.log"; then echo "ok: $1"; else echo "FAILED: $1: no '$2'"; failed=1; fi
}
expect "the kernel's ntfs3 served the disk" "guest: mounted /dev/vdb /ntfs ntfs3"
expect "onto ntfs3, Windows' rules hold" "guest: onto: Error: ไดรฟ์ปลายทาง (NTFS) ไม่รับชื่อไฟล์ที่มีอักขระ \" * : < > ? \\ | หรืออักขระควบคุม หรือชื่อที่ลงท้ายด้วยช่องว่างหรือจุด: มี 3 ไฟล์"
expect "onto ntfs3, a name that is not UTF-8 is refused" "guest: onto: ไดรฟ์ปลายทาง (NTFS) ไม่รับชื่อไฟล์ที่ไม่ใช่ข้อความ UTF-8: มี 1 ไฟล์"
expect "off ntfs3, the run went" "guest: off: Success: เสร็จสิ้น! แยกภาพเป็น 2 โฟลเดอร์"
expect "its undo put every name back" "guest: off: Success: ย้ายกลับที่เดิมแล้ว 4 ไฟล์"
if grep -aq 'guest: holds /ntfs/out/' "$work/guest.log"; then echo "FAILED: something was moved onto the NTFS disk"; failed=1; fi
grep -aq 'guest: holds /ext4/off' "$work/guest.log" && { echo "FAILED: the undo left the run's folder"; failed=1; }
# What the NTFS disk holds, read here.
ntfs-3g -o ro "$work/ntfs.img" "$work/mnt"
for name in "${off_names[@]}"; do
  if [ "$(cat "$work/mnt/photos/$name" 2>/dev/null)" = "$name" ]; then echo "ok: back on the disk: $name"; else echo "FAILED: not back on the disk: $name"; failed=1; fi
done
[ "$(ls -A "$work/mnt/photos" | wc -l)" -eq ${#off_names[@]} ] || { echo "FAILED: the disk's photos folder holds more"; failed=1; }
umount "$work/mnt"

# HFS+, as the guest's hfsplus kept it and listed it once mounted again.
expect "the kernel's hfsplus served the disk read-write" "guest: mounted /dev/vdc /hfs hfsplus rw,"
expect "and again, after it was unmounted" "guest: mounted again /dev/vdc /hfs hfsplus rw,"
expect "onto hfsplus, a name that is not UTF-8 is refused" "guest: hfs onto: Error: ไดรฟ์ปลายทาง (HFS+) ไม่รับชื่อไฟล์ที่ไม่ใช่ข้อความ UTF-8: มี 1 ไฟล์"
expect "onto hfsplus, names past U+FFFF are refused" "guest: hfs onto: ไดรฟ์ปลายทาง (HFS+) ไม่รับชื่อไฟล์ที่มีอักขระเกิน U+FFFF (เช่น อีโมจิ จะกลายเป็น ?): มี 3 ไฟล์"
if grep -aq 'guest: hfs holds /hfs/out/' "$work/guest.log"; then echo "FAILED: something was moved onto the HFS+ disk"; failed=1; fi
expect "the Mix onto hfsplus went" "guest: hfs kept: Success: รวมภาพทั้งหมด 7 รูป"
expect "a decomposed name is told as the composed name the drive lists" "guest: hfs kept: renamed: /ext4/hfskept/f/$lone_nfd -> /hfs/kept/ALL_"
expect "and is found under it" "/$lone_nfc: f/$lone_nfd"
held=$(grep -a 'guest: hfs holds /hfs/kept/' "$work/guest.log" | tr -d '\r' || true)
for file in "${hfs_tree[@]}"; do
  if [ "$(grep -acF ": $file" <<<"$held")" -eq 1 ]; then echo "ok: kept once on the HFS+ disk: $file"; else echo "FAILED: not kept once on the HFS+ disk: $file"; failed=1; fi
done
[ "$(grep -ac . <<<"$held")" -eq ${#hfs_tree[@]} ] || { echo "FAILED: the HFS+ disk holds other files"; failed=1; }
expect "the Mix off and back went" "guest: hfs back: Success: รวมภาพทั้งหมด 7 รูป"
expect "its undo put every file back" "guest: hfs back: Success: ย้ายกลับที่เดิมแล้ว 7 ไฟล์"
if grep -aq 'guest: hfs holds /hfs/back/' "$work/guest.log"; then echo "FAILED: the undo left files on the HFS+ disk"; failed=1; fi
mount -o loop,ro "$work/ext4.img" "$work/mnt"
for file in "${hfs_tree[@]}"; do
  if [ "$(cat "$work/mnt/hfsback/$file" 2>/dev/null)" = "$file" ]; then echo "ok: back under its own name: $file"; else echo "FAILED: not back under its own name: $file"; failed=1; fi
done
umount "$work/mnt"
if [ "$failed" -eq 0 ]; then
  echo "ntfs3 and hfsplus in the guest: everything as expected"
  rm -f "$work"/*.img "$work/initrd.gz"
fi
exit "$failed"
