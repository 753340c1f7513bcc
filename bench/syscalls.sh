#!/usr/bin/env bash
# System calls per file of each operation and of its floor, counted by strace on fresh
# 10,000-file fixtures.   bench/syscalls.sh [BUILD_DIR] [FILES]
set -euo pipefail
build=${1:-build}
files=${2:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() { # label fixture-kind command...
  local label=$1 kind=$2; shift 2
  rm -rf "$work/src"
  "$build/bench/vlirn_bench" fixture "$kind" "$work/src" "$files"
  strace -c -f -o "$work/counts" "$@" >/dev/null
  # The summary's last line: "100.00 seconds usecs/call calls [errors] total".
  awk -v label="$label" -v files="$files" '$NF == "total" { printf "| %s | %d | %d | %.2f |\n", label, files, $4, $4 / files }' "$work/counts"
}

echo "| run | files | system calls | per file |"
echo "|---|---:|---:|---:|"
count "Split, groups of 50" flat "$build/bench/vlirn_driver" split "$work/src" "" 50
count "Split floor" flat "$build/bench/vlirn_bench" floor split "$work/src" "" 50
count "Mix, nested" nested "$build/bench/vlirn_driver" mix "$work/src" ""
count "Mix floor" nested "$build/bench/vlirn_bench" floor mix "$work/src" ""
