#!/usr/bin/env bash
# A Mix onto a home NAS on this machine (tests/shares/serve.sh: sshd + sshfs -o reconnect, or
# smbd + smbnetfs, on 127.0.0.1), against `rsync -a --remove-source-files` of the same files in
# the same run, median of RUNS each, the ways taking turns:
#   bench/share.sh [--link RATE] sftp|smb BUILD_DIR [RUNS] [PHOTOS] [PHOTO_KB] [VIDEOS] [VIDEO_MB]   (root)
# The fixture: PHOTOS photos in 10 folders (every name in three of them) and VIDEOS videos.
# With --link RATE (100mbit, 1gbit) the NAS is behind a link shaped at RATE each way (a network
# namespace of its own, joined by a veth pair), and three more ways say where the time goes: the
# same files only written to the share (`cp -r`), only read from it (`cat`), as a move that
# checks its copies does both, and both at once (the most that overlapping the two could reach).
# With SFTP_CONNECTIONS=N, sshfs opens N connections to the server (its max_conns).
set -euo pipefail
rate=""
if [ "${1:-}" = --link ]; then rate=$2; shift 2; fi
kind=$1
build=$(realpath "${2:-build}")
runs=${3:-3} photos=${4:-300} photo_kb=${5:-1200} videos=${6:-3} video_mb=${7:-50}
here=$(dirname "$(realpath "$0")")
serve="$here/../tests/shares/serve.sh"
work=$(mktemp -d /var/tmp/vlirn-share-bench-XXXXXX)
chmod 755 "$work"
mkdir -p "$work/server" "$work/export"
trap '"$serve" stop "$work/server" || true; rm -rf "$work"' EXIT
share=$("$serve" start "$kind" "$work/server" "$work/export" $rate)

mkdir -p "$work/template"
for i in $(seq 0 $((photos - 1))); do
  folder="$work/template/d$((i % 10))"
  mkdir -p "$folder"
  head -c $((photo_kb * 1024 + i)) /dev/urandom >"$folder/IMG_$((1000 + i / 3 % 100)).JPG"
done
for i in $(seq 1 "$videos"); do head -c $((video_mb * 1048576 + i)) /dev/urandom >"$work/template/d$i/MVI_$i.MP4"; done
files=$(find "$work/template" -type f | wc -l) megabytes=$(du -sm "$work/template" | cut -f1)

timed() { # command... → milliseconds
  local start end
  start=$(date +%s%N); "$@" >/dev/null; end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
driver() { "$build/bench/vlirn_driver" mix "$work/src" "$share"; }
rsync_way() { rsync -a --remove-source-files "$work/src/" "$share/rsync/" 2>/dev/null || [ $? -eq 23 ]; }  # 23: owners the share refuses
write_only() { mkdir "$share/written" && cp -r "$work/src/." "$share/written/"; }
read_only() { find "$share/written" -type f -exec cat {} + >/dev/null; }
# Writing them again while reading back what write_only left: the most that reading one batch
# back while the next is written could give on this link and this client.
both_at_once() {
  mkdir "$share/again"
  cp -r "$work/src/." "$share/again/" &
  read_only
  wait $!
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ways=(driver rsync_way)
[ -z "$rate" ] || ways+=(write_only read_only both_at_once)
declare -A times
for run in $(seq 1 "$runs"); do
  for way in "${ways[@]}"; do
    if [ "$way" = read_only ] || [ "$way" = both_at_once ]; then
      # What write_only left, read from the share (neither sshfs nor smbnetfs keeps a file's
      # bytes for its next opening: each reading crosses the link).
      times[$way]+="$(timed $way) "
      continue
    fi
    # Emptied through the mount, as its user would: a removal past it, on the server, would
    # leave the mount's cache holding the names for a while (sshfs: 20 s).
    find "$share" -mindepth 1 -delete
    rm -rf "$work/src"; cp -a "$work/template" "$work/src"; sync
    times[$way]+="$(timed $way) "
    [ "$way" = write_only ] && continue
    left=$( [ -d "$work/src" ] && find "$work/src" -type f | wc -l || echo 0)
    arrived=$(find "$work/export" -type f | wc -l)
    [ "$left" -eq 0 ] && [ "$arrived" -eq "$files" ] || { echo "$way left $left files and moved $arrived of $files" >&2; exit 1; }
  done
done
d=$(echo ${times[driver]} | tr ' ' '\n' | median)
ratio() { awk -v a="$d" -v b="$1" 'BEGIN{printf "%.2f", a/b}'; }
echo "$kind: $files files, $megabytes MB, median of $runs${rate:+, link $rate each way}"
echo "| way | ms | this program ÷ this way |"
echo "|---|---:|---:|"
echo "| this program's Mix | $d | 1.00 |"
declare -A said=([rsync_way]="rsync -a --remove-source-files" [write_only]="only writing them (cp -r)"
                 [read_only]="only reading them back (cat)"
                 [both_at_once]="writing them again while reading them back (cp -r & cat)")
for way in "${ways[@]:1}"; do
  m=$(echo ${times[$way]} | tr ' ' '\n' | median)
  echo "| ${said[$way]} | $m | $(ratio "$m") |"
done
