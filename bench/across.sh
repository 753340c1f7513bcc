#!/usr/bin/env bash
# Moves across drives, from tmpfs (/dev/shm) onto an ext4 image on a loop device (so that a
# flush costs what it costs on a disk): a Split in groups of 1 against one group, the undo of
# a Mix of one-file folders against that of one folder, and small and photo-sized files against
# rsync -a --remove-source-files + sync -f (of the disk); each row's peer in the same run, median of RUNS.
#   bench/across.sh BUILD_DIR [RUNS] [SIZES] [PHOTOS]      (root: it mounts the image)
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-3}
sizes=${3:-1000,3000,10000}
photos=${4:-30,100,300}
work=$(mktemp -d /var/tmp/vlirn-across-XXXXXX)
far=$(mktemp -d /dev/shm/vlirn-across-XXXXXX)
trap 'umount "$work/mnt" 2>/dev/null || true; rm -rf "$work" "$far"' EXIT
mkdir -p "$work/mnt"
truncate -s 6G "$work/ext4.img" && mkfs.ext4 -q -F "$work/ext4.img" && mount -o loop "$work/ext4.img" "$work/mnt"
"$build/bench/vlirn_bench" --runs="$runs" --across="$sizes" --photos="$photos" --dir="$work/mnt" --far="$far"
