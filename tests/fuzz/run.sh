#!/usr/bin/env bash
# Builds the libFuzzer targets in build/fuzz and runs each for the given
# number of seconds (default 30), as many at once as there are cores, each
# seeded from a copy of its committed corpus. Exits non-zero when a target
# crashes, leaks, times out or runs out of memory; prints every target's
# executions. Crash inputs land in build/fuzz/artifacts/<target>/.
set -uo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-30}
targets=(phrase_text midi_file wav_file editor_texts state_sequence)
build=build/fuzz
cores=$(nproc)
build_jobs=$(( cores < 4 ? cores : 4 ))

missing=""
for package in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
done
if [ -n "$missing" ] || ! command -v clang++ >/dev/null; then
  echo "Missing packages for the fuzzers:${missing:- clang}. Run: sudo apt-get install -y${missing:- clang}" >&2
  exit 1
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBEATLOOM_FUZZ=ON >/dev/null || exit 1
cmake --build "$build" -j"$build_jobs" --target fuzzers || exit 1

fuzz_bin="$build/tests/fuzz"
rm -rf "$build/corpus" "$build/artifacts" "$build/logs" "$fuzz_bin/scratch"
mkdir -p "$build/logs"

# WAV inputs may grow beyond the seeds, up to what keeps one run short.
extra_args() {
  case "$1" in
    wav_file) echo "-max_len=65536" ;;
    *) echo "" ;;
  esac
}

run_target() {
  local name=$1
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
  cp tests/fuzz/corpus/"$name"/* "$build/corpus/$name/"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$fuzz_bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name/" $(extra_args "$name") "$build/corpus/$name" \
    >"$build/logs/$name.log" 2>&1
  echo $? >"$build/logs/$name.rc"
}

echo "=== Fuzzing ${#targets[@]} targets for ${seconds} s each, up to $cores at once ==="
running=0
for name in "${targets[@]}"; do
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$cores" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

status=0
for name in "${targets[@]}"; do
  rc=$(cat "$build/logs/$name.rc" 2>/dev/null || echo 1)
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/logs/$name.log" | tail -1 | awk '{print $2}')
  # Slow units are only reported: a loaded machine makes them.
  crashes=$(find "$build/artifacts/$name" -type f ! -name 'slow-unit-*' | wc -l)
  if [ "$rc" != 0 ] || [ "$crashes" != 0 ]; then
    status=1
    echo "fuzz_$name: FAILED (exit $rc, ${runs:-?} executions); log $build/logs/$name.log"
    grep -E "ERROR|runtime error|SUMMARY|Test unit written" "$build/logs/$name.log" | head -5
  else
    echo "fuzz_$name: ${runs:-?} executions"
  fi
done
exit $status
