#!/usr/bin/env bash
# A Mix of 2,000 files of 300 kB from the disk onto an ext4 image (loop mount, so that a flush
# costs what it costs on a disk), three ways, median of RUNS each:
#   durable       the program as it is (sources deleted only once their copies are flushed)
#   no flush      the same program with its flushes made no-ops, followed by one `sync`
#   cp -a         cp -a + sync + rm -r
#   baseline      another build of the program, when BASELINE_BUILD_DIR is given (an earlier
#                 version, to measure what a change costs)
# It also counts what the durable run read from the source's disk: the copies are read back
# from the image, the originals from memory while their pages are still cached.
#   bench/durable.sh BUILD_DIR [RUNS] [BASELINE_BUILD_DIR]      (root: it mounts the image)
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-5}
baseline_build=${3:+$(realpath "$3")}
work=$(mktemp -d /var/tmp/vlirn-durable-XXXXXX)
trap 'umount "$work/mnt" 2>/dev/null || true; rm -rf "$work"' EXIT
cc -shared -fPIC -O2 -o "$work/noflush.so" -x c - <<'C'
int syncfs(int fd) { (void)fd; return 0; }
int fsync(int fd) { (void)fd; return 0; }
void sync(void) {}
C
mkdir -p "$work/template" "$work/mnt"
for d in $(seq 1 20); do
  mkdir -p "$work/template/d$d"
  for f in $(seq 1 100); do head -c 300000 /dev/urandom >"$work/template/d$d/IMG_$f.JPG"; done
done
truncate -s 2G "$work/ext4.img" && mkfs.ext4 -q -F "$work/ext4.img" && mount -o loop "$work/ext4.img" "$work/mnt"

timed() { # command... → milliseconds
  local start end
  start=$(date +%s%N); "$@" >/dev/null; end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
durable() { "$build/bench/vlirn_driver" mix "$work/src" "$work/mnt/out"; }
baseline() { "$baseline_build/bench/vlirn_driver" mix "$work/src" "$work/mnt/out"; }
# Sectors read so far from the disk that holds the source.
source_disk=$(basename "$(df --output=source "$work" | tail -1)")
source_reads() { awk '{print $3}' "/sys/class/block/$source_disk/stat" 2>/dev/null || echo 0; }
no_flush() { LD_PRELOAD="$work/noflush.so" "$build/bench/vlirn_driver" mix "$work/src" "$work/mnt/out" && sync; }
copy_tools() { cp -a "$work/src" "$work/mnt/out" && sync && rm -r "$work/src"; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ways="durable no_flush copy_tools"
[ -z "$baseline_build" ] || ways+=" baseline"
declare -A times
source_read_sectors=0
for run in $(seq 1 "$runs"); do
  for way in $ways; do
    rm -rf "$work/src" "$work/mnt/out"; cp -a "$work/template" "$work/src"; sync
    before=$(source_reads)
    times[$way]+="$(timed $way) "
    [ "$way" != durable ] || source_read_sectors=$(( source_read_sectors + $(source_reads) - before ))
  done
done
d=$(echo ${times[durable]} | tr ' ' '\n' | median)
n=$(echo ${times[no_flush]} | tr ' ' '\n' | median)
c=$(echo ${times[copy_tools]} | tr ' ' '\n' | median)
echo "| way | ms (median of $runs) | durable ÷ this way |"
echo "|---|---:|---:|"
echo "| durable (this program) | $d | 1.00 |"
echo "| the same without flushing, then one sync | $n | $(awk -v a="$d" -v b="$n" 'BEGIN{printf "%.2f", a/b}') |"
echo "| cp -a + sync + rm -r | $c | $(awk -v a="$d" -v b="$c" 'BEGIN{printf "%.2f", a/b}') |"
if [ -n "$baseline_build" ]; then
  b=$(echo ${times[baseline]} | tr ' ' '\n' | median)
  echo "| baseline ($baseline_build) | $b | $(awk -v a="$d" -v b="$b" 'BEGIN{printf "%.2f", a/b}') |"
fi
echo
echo "read from the source's disk ($source_disk) per durable run: $(( source_read_sectors / runs / 2048 )) MiB of $(du -sm "$work/template" | cut -f1) MiB"
