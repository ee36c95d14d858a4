#!/usr/bin/env bash
# Builds the roster's libFuzzer targets in build-fuzz (clang, ASan+UBSan) and
# runs them side by side for the given seconds each (default 600), starting
# from the seeds in fuzz/corpus/NAME. Crashes land in build-fuzz/crashes/NAME.
set -euo pipefail
secs="${1:-600}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
targets=(stamp_fuzz candidates_fuzz minisign_fuzz)

if [[ ! -f "$build/build.ninja" ]]; then
  CC=clang CXX=clang++ nice cmake -S "$root" -B "$build" -G Ninja -C "$root/cmake/test-settings.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVARIX_FUZZ=ON -DTOVARIX_TESTS=OFF
fi
nice ninja -C "$build" "${targets[@]}"

pids=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  crashes="$build/crashes/$t"
  mkdir -p "$corpus" "$crashes"
  # The working corpus grows; the seeds in the tree stay as committed.
  nice "$build/fuzz/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" "$root/fuzz/corpus/$t" \
    >"$build/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "${targets[$i]}: FAILED, see $build/${targets[$i]}.log" >&2
    status=1
  fi
done
for t in "${targets[@]}"; do
  echo "== $t"
  grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|Done )|ERROR|SUMMARY" "$build/$t.log" || true
  echo "corpus: $(find "$build/corpus/$t" -type f | wc -l) inputs, crashes: $(find "$build/crashes/$t" -type f | wc -l)"
done
exit $status
