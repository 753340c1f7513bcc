#!/usr/bin/env bash
# Every power-cut scenario, with the negative controls, and the README's table of results.
#   tests/powercut/matrix.sh DRIVER [STATES] [SEED]      (root; about half an hour at 800)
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
for scenario in mix mix-slow split split-slow mix-slow-noflush mix-slow-notmpfile; do
  n=$states
  case "$scenario" in *-no*) n=$(( states / 4 )) ;; esac
  "$here/run.sh" "$driver" "$work/$scenario" "$scenario" "$n" "$seed" >"$work/$scenario.out" 2>&1 || status=1
  row=$(grep '^row: ' "$work/$scenario.out" | cut -d' ' -f2-)
  [ -n "$row" ] || { cat "$work/$scenario.out" >&2; row="failed to run | | | | | | | |"; }
  echo "| $scenario | $row |"
  rm -rf "$work/$scenario"
done
exit $status
