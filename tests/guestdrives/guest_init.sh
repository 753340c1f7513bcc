#!/bin/sh
# The guest's whole life: load the drivers, mount an ext4 disk (vda) and an NTFS disk (vdb)
# with the kernel's own ntfs3, run the moves with the headless driver, list what is where,
# unmount, power off. Each line the host reads begins with "guest:".
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in virtio_blk crc16 mbcache jbd2 crc32c_generic ext4 nls_utf8 ntfs3; do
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
umount /ext4 /ntfs
echo "guest: done"
poweroff -f
