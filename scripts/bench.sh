#!/usr/bin/env bash
# Runs every benchmark program built under bench/.
set -euo pipefail
build=$1
find "$build/bench" -type f -name 'bench_*' -perm -u+x 2>/dev/null | sort | while read -r b; do
  echo "== $(basename "$b")"
  "$b"
done
