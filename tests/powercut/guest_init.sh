#!/bin/sh
# The guest's whole life: load the disk and ext4 drivers, mount the source and the destination
# (two partitions of one disk), run one move with the headless driver, unmount, power off.
# The kernel's command line says which move: vlirn.op=mix|split, and vlirn.preload=NAME to run
# the driver with a shim from /shims (the harness's negative controls).
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci virtio_blk \
              crc16 mbcache jbd2 crc32c_generic ext4; do
  insmod "/modules/$module.ko" 2>/dev/null || echo "guest: cannot load $module"
done
for _ in $(seq 50); do [ -b /dev/vda2 ] && break; sleep 0.1; done
op=mix preload=
for word in $(cat /proc/cmdline); do
  case "$word" in
    vlirn.op=*) op=${word#vlirn.op=} ;;
    vlirn.preload=*) preload=/shims/${word#vlirn.preload=}.so ;;
  esac
done
mkdir -p /src /dst
mount -t ext4 /dev/vda1 /src && mount -t ext4 /dev/vda2 /dst || { echo "guest: cannot mount"; poweroff -f; }
if [ "$op" = split ]; then
  LD_PRELOAD=$preload /vlirn_driver split /src/photos /dst/out 50 >/dev/null
else
  LD_PRELOAD=$preload /vlirn_driver mix /src/photos /dst/out >/dev/null
fi
echo "guest: driver exited with $?"
umount /src /dst
echo "guest: done"
poweroff -f
