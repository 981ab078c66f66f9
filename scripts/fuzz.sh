#!/usr/bin/env bash
# Fuzzing the readers of outside data with libFuzzer (clang, AddressSanitizer, UBSan).
#   scripts/fuzz.sh smoke [seconds]             build, then every target for a few seconds (2 at a time)
#   scripts/fuzz.sh campaign [runs] [seconds]   build, then fuzz every target at once until it has run
#                                               `runs` inputs (default 10^7) or for `seconds` (3600)
# The build tree is $FUZZ_BUILD (default build-fuzz beside this script's repository). Inputs that
# crash are kept in <build>/artifacts/; the script fails when there is one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
targets=(skinned_model obj_mesh calibration seek_table animation dist_coefs probe cmdline)
# FUZZ_TARGETS (space-separated) limits a campaign to some targets.
read -r -a selected <<<"${FUZZ_TARGETS:-${targets[*]}}"

build_targets() {
  cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DFUZZ=ON >/dev/null
  ninja -C "$build" -j"${FUZZ_BUILD_JOBS:-2}" >"$build/build.log" 2>&1 || {
    cat "$build/build.log"
    echo "fuzz: the fuzzing targets did not build"
    exit 1
  }
}

# run_unit target tag options...: one fuzzing process on the target's working corpus (seeded from
# fuzz/corpus/<target>), its log in <build>/logs/<target>.<tag>.log.
run_unit() {
  local t=$1 tag=$2
  shift 2
  mkdir -p "$build/work/$t" "$build/artifacts" "$build/logs"
  (cd "$build/logs" && exec "$build/${t}_fuzz" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" "$@" "$build/work/$t" "$root/fuzz/corpus/$t" \
    >"$build/logs/$t.$tag.log" 2>&1) &
  local pid=$!
  wait $pid || true
  rm -f /dev/shm/bexolant_fuzz_"$pid"_*  # the target's scratch files
}

# Sum of the executions the logs of a target report.
executions() {
  cat "$build/logs/$1".*.log 2>/dev/null | awk '/stat::number_of_executed_units/ {n += $2} END {print n + 0}'
}

report() {
  local failed=0
  printf '%-14s %14s  %s\n' target executions crashes
  for t in "${targets[@]}"; do
    local crashes
    crashes=$(find "$build/artifacts" -name "$t-*" 2>/dev/null | wc -l)
    printf '%-14s %14s  %s\n' "$t" "$(executions "$t")" "$crashes"
    [ "$crashes" -eq 0 ] || failed=1
  done
  if [ $failed -ne 0 ]; then
    echo "crashing inputs in $build/artifacts:"
    ls "$build/artifacts"
  fi
  return $failed
}

mode=${1:-smoke}
case $mode in
  smoke)
    seconds=${2:-12}
    build_targets
    rm -rf "$build/logs" "$build/artifacts"
    export -f run_unit
    export build root
    printf '%s\n' "${targets[@]}" |
      xargs -P 2 -I{} bash -c "run_unit {} smoke -max_total_time=$seconds"
    report
    ;;
  campaign)
    runs=${2:-10000000}
    seconds=${3:-3600}
    build_targets
    for t in "${selected[@]}"; do rm -f "$build/logs/$t".*.log "$build/artifacts/$t"-*; done
    export -f run_unit
    export build root
    # Every process starts at once; the slow targets (meshes) get their runs split over more
    # processes. A process stops after its share of the runs or after the given seconds.
    declare -A split=([skinned_model]=4 [obj_mesh]=2 [calibration]=1 [seek_table]=1 [animation]=1 [dist_coefs]=1
                      [probe]=1 [cmdline]=1)
    units=()
    for t in "${selected[@]}"; do
      for ((k = 0; k < split[$t]; ++k)); do units+=("$t $k $((runs / split[$t] + 1))"); done
    done
    printf '%s\n' "${units[@]}" |
      xargs -P "${#units[@]}" -L 1 bash -c 'run_unit "$0" "$1" -runs="$2" -max_total_time='"$seconds"
    report
    ;;
  *)
    echo "usage: $0 smoke [seconds] | campaign [runs] [parallel]" >&2
    exit 2
    ;;
esac
