#!/usr/bin/env bash
# A power cut in the middle of a move, as a person's disk would see it. A QEMU guest (TCG:
# Debian's kernel and a busybox initramfs) runs one move with the headless driver on one virtual
# disk behind QEMU's blklogwrites filter; source and destination are two ext4 partitions of that
# disk, so one log orders both. replay.py then rebuilds the disk at the crash states and checks
# each one.
#   tests/powercut/run.sh DRIVER WORK SCENARIO [STATES] [SEED]
# SCENARIO: mix|split, then -slow for a source read at 3 MB/s (QEMU's read throttle), so that
# the copying spans journal commits; -noflush or -notmpfile for the negative controls (the
# driver with its flushes made no-ops, or without unnamed temporaries), which must break (a)
# and (c). A stick or card pulled out: mix|split, -fat32 or -exfat, -onto or -off (the card is
# the destination or the source; the guest kernel's own vfat or exfat driver), -noflush for
# the negative control, which must lose photos; PHOTOS sets their number (300), SECOND_RUNS
# how many crash states get second runs (8).
# Exits 77 (skipped) when this machine cannot run it.
set -euo pipefail
driver=$(realpath "$1")
work=$(realpath -m "$2")
scenario=$3
states=${4:-300}
seed=${5:-1}
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "the power-cut harness needs root (loop devices, mounts)"
[ -x /bin/busybox ] || skip "busybox-static is not installed"
for tool in qemu-system-x86_64 cpio sfdisk mkfs.ext4 e2fsck losetup apt-get dpkg-deb cc; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

op=${scenario%%-*}
card= direction=
case "$scenario" in *-fat32-*) card=fat32 ;; *-exfat-*) card=exfat ;; esac
case "$scenario" in *-onto*) direction=onto ;; *-off*) direction=off ;; esac
photos=${PHOTOS:-300}
if [ -n "$card" ]; then
  for tool in mkfs.vfat mkfs.exfat fsck.vfat fsck.exfat fusefat mount.exfat-fuse mcopy; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
fi
preload=
case "$scenario" in *-noflush) preload=noflush; expect=a ;; *-notmpfile) preload=notmpfile; expect=c ;; *) expect= ;; esac
throttle=
case "$scenario" in *-slow*) throttle=3000000 ;; esac

# Debian's kernel, unpacked once from its package and kept.
kernel_cache=${VLIRN_KERNEL_CACHE:-/var/cache/vlirn/powercut-kernel}
if [ ! -f "$kernel_cache/vmlinuz" ] || [ ! -f "$kernel_cache/modules/nls_ascii.ko" ]; then
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/{print $2; exit}')
  [ -n "$package" ] || skip "no Debian kernel package is known to apt"
  fetch=$(mktemp -d)
  (cd "$fetch" && apt-get download "$package" >/dev/null 2>&1) || { rm -rf "$fetch"; skip "cannot download $package"; }
  dpkg-deb -x "$fetch"/*.deb "$fetch/root"
  mkdir -p "$kernel_cache/modules"
  cp "$fetch"/root/boot/vmlinuz-* "$kernel_cache/vmlinuz"
  for module in virtio virtio_ring virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci virtio_blk \
                crc16 mbcache jbd2 crc32c_generic ext4 nls_cp437 nls_ascii nls_utf8 fat vfat exfat; do
    find "$fetch/root/lib/modules" -name "$module.ko" -exec cp {} "$kernel_cache/modules/" \;
  done
  rm -rf "$fetch"
fi

rm -rf "$work"
mkdir -p "$work/initrd"/{bin,modules,shims,proc,sys,dev,lib,lib64}
trap 'umount "$work/fill" 2>/dev/null || true; [ -z "${loop:-}" ] || losetup -d "$loop" 2>/dev/null || true' EXIT

# The initramfs: busybox, the driver with its libraries, the shims, the modules, the init.
cp /bin/busybox "$work/initrd/bin/"
for applet in sh mount umount insmod mkdir sleep seq cat echo poweroff; do ln -s busybox "$work/initrd/bin/$applet"; done
cp "$driver" "$work/initrd/vlirn_driver"
for library in $(ldd "$driver" | awk '/=>/{print $3} /ld-linux/{print $1}'); do
  mkdir -p "$work/initrd$(dirname "$library")"
  cp -L "$library" "$work/initrd$library"
done
cc -shared -fPIC -O2 -o "$work/initrd/shims/noflush.so" -x c - <<'C'
int syncfs(int fd) { (void)fd; return 0; }
int fsync(int fd) { (void)fd; return 0; }
int fdatasync(int fd) { (void)fd; return 0; }
void sync(void) {}
C
cc -shared -fPIC -O2 -o "$work/initrd/shims/notmpfile.so" -x c - -ldl <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
int openat(int dir, const char* path, int flags, ...)
{
    static int (*real)(int, const char*, int, ...);
    if (!real)
        real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    va_list args;
    va_start(args, flags);
    const int mode = va_arg(args, int);
    va_end(args);
    return real(dir, path, flags, mode);
}
C
cp "$kernel_cache"/modules/*.ko "$work/initrd/modules/"
cp "$here/guest_init.sh" "$work/initrd/init"
chmod +x "$work/initrd/init"
(cd "$work/initrd" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

# One disk, two ext4 partitions of 48 MiB: the photos on the first.
truncate -s 100M "$work/disk.img"
printf 'start=2048, size=98304, type=83\nstart=100352, size=98304, type=83\n' | sfdisk -q "$work/disk.img"
# Each partition through a loop device of its own, by offset: no partition nodes are needed.
part() { losetup -f --show -o $(( $1 * 512 )) --sizelimit $(( 98304 * 512 )) "$work/disk.img"; }
# The card's file system where it is on that side; ext4 elsewhere.
src_fs=ext4 dst_fs=ext4
[ "$direction" = onto ] && dst_fs=$card
[ "$direction" = off ] && src_fs=$card
make_fs() { # file system, device
  case "$1" in
    ext4) mkfs.ext4 -q -F "$2" ;;
    fat32) mkfs.vfat -F 32 -s 1 "$2" >/dev/null ;;
    exfat) mkfs.exfat "$2" >/dev/null ;;
  esac
}
guest_fs() { case "$1" in fat32) echo vfat ;; *) echo "$1" ;; esac; }
loop=$(part 100352)
make_fs "$dst_fs" "$loop"
losetup -d "$loop"
loop=$(part 2048)
make_fs "$src_fs" "$loop"
mkdir -p "$work/fill"
# A card is filled through FUSE (this machine's kernel may have no FAT driver), its driver in
# the foreground, so that it has written everything once it has ended.
fuse_pid=
case "$src_fs" in
  ext4) mount "$loop" "$work/fill" ;;
  fat32) fusefat -f -o rw+ "$loop" "$work/fill" >/dev/null 2>&1 & fuse_pid=$! ;;
  exfat) mount.exfat-fuse -d "$loop" "$work/fill" >/dev/null 2>&1 & fuse_pid=$! ;;
esac
for _ in $(seq 100); do mountpoint -q "$work/fill" && break; sleep 0.1; done
/usr/bin/python3 - "$work/fill/photos" "$work/manifest.json" "$op" "$seed" "$photos" <<'PY'
import hashlib, json, os, random, sys
top, manifest, op, seed, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
rng = random.Random(seed)
photos = {}
for i in range(count):
    folder = top if op == "split" else os.path.join(top, "cam%d" % (i // 30), "day%d" % (i % 3))
    os.makedirs(folder, exist_ok=True)
    data = rng.randbytes(rng.randint(20_000, 200_000))
    name = "IMG_%04d.JPG" % i
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    photos[name] = hashlib.sha256(data).hexdigest()
with open(manifest, "w") as f:
    json.dump(photos, f)
PY
umount "$work/fill"
[ -z "$fuse_pid" ] || wait "$fuse_pid" || true
losetup -d "$loop"
loop=
cp --sparse=always "$work/disk.img" "$work/base.img"
truncate -s 1G "$work/log.img"

# BENCH=1: no write log, the disk straight to its file; only the time of the move is given.
drive="logged"
logging=(-blockdev "driver=file,node-name=log,filename=$work/log.img"
         -blockdev "driver=blklogwrites,node-name=logged,file=disk,log=log,log-sector-size=512")
if [ -n "${BENCH:-}" ]; then drive="disk"; logging=(); fi
throttling=()
if [ -n "$throttle" ]; then
  throttling=(-object "throttle-group,id=slow,x-bps-read=$throttle"
              -blockdev "driver=throttle,node-name=slow,throttle-group=slow,file=logged")
  drive="slow"
fi
started=$(date +%s)
timeout 900 qemu-system-x86_64 -accel tcg -m 512 -smp 1 -nographic -no-reboot -nodefaults -serial stdio \
  -kernel "$kernel_cache/vmlinuz" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 quiet panic=-1 vlirn.op=$op${preload:+ vlirn.preload=$preload} vlirn.src=$(guest_fs "$src_fs") vlirn.dst=$(guest_fs "$dst_fs")" \
  -blockdev "driver=file,node-name=disk,filename=$work/disk.img" \
  "${logging[@]}" \
  "${throttling[@]}" \
  -device "virtio-blk-pci,drive=$drive" >"$work/guest.log" 2>&1 || true
grep -o 'guest: .*' "$work/guest.log" || true
grep -q 'guest: driver exited with 0' "$work/guest.log" || { cat "$work/guest.log"; echo "the guest's move failed"; exit 1; }
echo "scenario $scenario: the guest ran for $(( $(date +%s) - started )) s"
if [ -n "${BENCH:-}" ]; then
  grep -o 'guest: the move took [0-9. ]*' "$work/guest.log" | awk '{printf "move: %.2f s\n", $6 - $5}'
  rm -f "$work"/*.img "$work/initrd.gz"
  rm -rf "$work/initrd"
  exit 0
fi
status=0
if [ -n "$card" ]; then
  # A card pulled out: both card models, and second runs of the host's build on crash states.
  [ -n "$preload" ] && expect=a
  /usr/bin/python3 "$here/replay.py" "$work/base.img" "$work/log.img" "$work/disk.img" "$work/manifest.json" \
    --states "$states" --seed "$seed" ${expect:+--expect-broken $expect} \
    --card "$card" --card-side "$direction" --op "$op" --driver "$driver" --second-runs "${SECOND_RUNS:-8}" ${KEEP:+--keep "$KEEP"} || status=$?
else
  /usr/bin/python3 "$here/replay.py" "$work/base.img" "$work/log.img" "$work/disk.img" "$work/manifest.json" \
    --states "$states" --seed "$seed" ${expect:+--expect-broken $expect} || status=$?
fi
[ -n "${KEEP:-}" ] && cp "$work/base.img" "$work/log.img" "$KEEP/" # for looking into the states kept
rm -f "$work"/*.img "$work/initrd.gz"
rm -rf "$work/initrd"
exit $status
