#!/bin/sh
# The guest's whole life: load the disk and file-system drivers, mount the source and the
# destination (two partitions of one disk), run one move with the headless driver, unmount,
# power off. The kernel's command line says which move: vlirn.op=mix|split, vlirn.preload=NAME
# to run the driver with a shim from /shims (the harness's negative controls), and
# vlirn.src=/vlirn.dst= the file system of each side (ext4 by default; vfat or exfat for a card,
# mounted by the kernel's own driver as a desktop mounts a stick). Beside a card, ext4 is
# mounted sync,dirsync without barriers: its every write is in the log as it is made and it
# sends no flush, so that every flush in the log is the card's, and only the card loses power.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci virtio_blk \
              crc16 mbcache jbd2 crc32c_generic ext4 nls_cp437 nls_ascii nls_utf8 fat vfat exfat; do
  [ -f "/modules/$module.ko" ] || continue
  insmod "/modules/$module.ko" 2>/dev/null || echo "guest: cannot load $module"
done
for _ in $(seq 50); do [ -b /dev/vda2 ] && break; sleep 0.1; done
op=mix preload= src=ext4 dst=ext4
for word in $(cat /proc/cmdline); do
  case "$word" in
    vlirn.op=*) op=${word#vlirn.op=} ;;
    vlirn.preload=*) preload=/shims/${word#vlirn.preload=}.so ;;
    vlirn.src=*) src=${word#vlirn.src=} ;;
    vlirn.dst=*) dst=${word#vlirn.dst=} ;;
  esac
done
options() { # the side's file system, the other side's; a card as udisks mounts it on a desktop
  case "$1" in
    vfat) echo shortname=mixed,utf8=1,showexec,flush ;;
    exfat) echo iocharset=utf8,errors=remount-ro ;;
    *) if [ "$2" != ext4 ]; then echo sync,dirsync,barrier=0; else echo defaults; fi ;;
  esac
}
mkdir -p /src /dst
mount -t "$src" -o "$(options "$src" "$dst")" /dev/vda1 /src &&
  mount -t "$dst" -o "$(options "$dst" "$src")" /dev/vda2 /dst || { echo "guest: cannot mount"; poweroff -f; }
read -r began _ </proc/uptime
if [ "$op" = split ]; then
  LD_PRELOAD=$preload /vlirn_driver split /src/photos /dst/out 50 >/dev/null
else
  LD_PRELOAD=$preload /vlirn_driver mix /src/photos /dst/out >/dev/null
fi
status=$?
read -r ended _ </proc/uptime
echo "guest: the move took $began $ended"
echo "guest: driver exited with $status"
umount /src /dst
echo "guest: done"
poweroff -f
