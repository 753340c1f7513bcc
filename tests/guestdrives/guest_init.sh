#!/bin/sh
# The guest's whole life: load the drivers, mount an ext4 disk (vda), an NTFS disk (vdb) with
# the kernel's own ntfs3 and an HFS+ disk (vdc) with its hfsplus, run the moves with the
# headless driver, list what is where, unmount, power off. Each line the host reads begins
# with "guest:".
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in virtio_blk crc16 mbcache jbd2 crc32c_generic ext4 nls_utf8 ntfs3 cdrom hfsplus; do
  [ -f "/modules/$module.ko" ] || continue
  insmod "/modules/$module.ko" 2>/dev/null || echo "guest: cannot load $module"
done
for _ in $(seq 50); do [ -b /dev/vdb ] && break; sleep 0.1; done
mkdir -p /ext4 /ntfs
mount -t ext4 /dev/vda /ext4 && mount -t ntfs3 -o iocharset=utf8 /dev/vdb /ntfs || { echo "guest: cannot mount"; poweroff -f; }
grep ' /ntfs ' /proc/mounts | sed 's/^/guest: mounted /'
# Onto NTFS: names Windows cannot open, and one that is not UTF-8, refused before moving.
/vlirn_driver split /ext4/onto /ntfs/out 50 | sed 's/^/guest: onto: /'
# Off NTFS and back: names with ":" and the like came from the drive, and the undo puts them back.
echo | /vlirn_driver split /ntfs/photos /ext4/off 2 --undo | sed 's/^/guest: off: /'
for folder in /ntfs/out /ntfs/photos /ext4/onto; do
  for entry in "$folder"/* "$folder"/.[!.]*; do [ -e "$entry" ] && echo "guest: holds $entry"; done
done
[ -e /ext4/off ] && echo "guest: holds /ext4/off"
umount /ntfs
# Onto HFS+: names it would write with "?" refused before moving; names it keeps in another
# form, or that differ from another only in case or form, numbered, found under the names it
# lists, and put back by undo. The drive is mounted again to read what it kept.
mkdir -p /hfs
if [ -b /dev/vdc ] && mount -t hfsplus /dev/vdc /hfs; then
  grep ' /hfs ' /proc/mounts | sed 's/^/guest: mounted /'
  /vlirn_driver split /ext4/hfsonto /hfs/out 50 | sed 's/^/guest: hfs onto: /'
  /vlirn_driver mix /ext4/hfskept /hfs/kept | sed 's/^/guest: hfs kept: /'
  echo | /vlirn_driver mix /ext4/hfsback /hfs/back --undo | sed 's/^/guest: hfs back: /'
  umount /hfs
  mount -t hfsplus /dev/vdc /hfs && grep ' /hfs ' /proc/mounts | sed 's/^/guest: mounted again /'
  for entry in /hfs/out/* /hfs/out/*/* /hfs/kept/*/* /hfs/back/* /hfs/back/*/*; do
    [ -f "$entry" ] && echo "guest: hfs holds $entry: $(cat "$entry")"
  done
  umount /hfs
else
  echo "guest: cannot mount hfsplus"
  dmesg | grep -i hfs | sed 's/^/guest: dmesg: /'
fi
umount /ext4
echo "guest: done"
poweroff -f
