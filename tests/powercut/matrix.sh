#!/usr/bin/env bash
# Every power-cut scenario, with the negative controls, and the table of results in docs/reliability.md.
#   tests/powercut/matrix.sh DRIVER [STATES] [SEED]      (root; about an hour at 800)
# CARDS_ONLY=1 runs the card half alone.
set -uo pipefail
driver=$1
states=${2:-800}
seed=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /var/tmp/vlirn-matrix-XXXXXX)
trap 'rm -rf "$work"' EXIT
# Run from a copy, so that the scripts may be edited while the matrix runs.
cp -r "$here" "$work/harness"
here="$work/harness"
echo "| scenario | writes | flushes | crash states | (a) original lost | (b) wrong file named | (c) temporary named | not mounting | e2fsck errors | whole log = last disk |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"
status=0
ext4_scenarios="mix mix-slow split split-slow mix-slow-noflush mix-slow-notmpfile"
[ -n "${CARDS_ONLY:-}" ] && ext4_scenarios=
for scenario in $ext4_scenarios; do
  n=$states
  case "$scenario" in *-no*) n=$(( states / 4 )) ;; esac
  "$here/run.sh" "$driver" "$work/$scenario" "$scenario" "$n" "$seed" >"$work/$scenario.out" 2>&1 || status=1
  row=$(grep '^row: ' "$work/$scenario.out" | cut -d' ' -f2-)
  [ -n "$row" ] || { cat "$work/$scenario.out" >&2; row="failed to run | | | | | | | |"; }
  echo "| $scenario | $row |"
  rm -rf "$work/$scenario"
done
# A stick or card pulled out (FAT32 and exFAT with the guest kernel's own drivers), onto and
# off the card, both card models, with second runs on crash states and a negative control.
echo
echo "| scenario | card's writes | flushes | crash states | (a) lost, no write cache | (a) lost, write cache | (b) wrong file named | temporaries left by the cut | fsck.vfat errors | not mounting | e2fsck errors | second runs clean |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
for scenario in mix-fat32-onto split-fat32-onto mix-fat32-off split-fat32-off \
                mix-exfat-onto split-exfat-onto mix-exfat-off split-exfat-off mix-fat32-onto-noflush mix-exfat-onto-noflush; do
  n=$(( states / 4 ))
  case "$scenario" in *-no*) n=$(( states / 8 )) ;; esac
  "$here/run.sh" "$driver" "$work/$scenario" "$scenario" "$n" "$seed" >"$work/$scenario.out" 2>&1 || status=1
  row=$(grep '^row: ' "$work/$scenario.out" | cut -d' ' -f2-)
  [ -n "$row" ] || { cat "$work/$scenario.out" >&2; row="failed to run | | | | | | | | | |"; }
  echo "| $scenario | $row |"
  rm -rf "$work/$scenario"
done
exit $status
