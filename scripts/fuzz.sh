#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for a bounded time, all at once: scripts/fuzz.sh [seconds per target, 60].
#
# Each fuzzer starts from the seed corpus in fuzz/corpus/<target>/ and keeps what it finds
# in build/fuzz/corpus/<target>/ (the repository's seeds are never written). A crash,
# leak, sanitizer report or broken promise leaves its input in build/fuzz/findings/ and
# makes the script fail; replay it with build/fuzz/fuzz/<target>_fuzzer <file>.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
targets=(input_message http_request pcm qr rtcp_packet stun_packet dtls_record)
build=build/fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DLIRVANO_SANITIZE=address,undefined -DLIRVANO_FUZZ=ON >/dev/null
cmake --build "$build" --target "${targets[@]/%/_fuzzer}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Inputs big enough for the longest message the reader takes (16384 bytes), and for QR
# content past what the largest symbol holds in byte mode (1273 to 2953 bytes by level):
# longer QR inputs would only slow the search down.
max_len() { case "$1" in input_message) echo 17000 ;; qr) echo 3200 ;; *) echo 4096 ;; esac; }

mkdir -p "$build/findings"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  "$build/fuzz/${t}_fuzzer" "$build/corpus/$t" "fuzz/corpus/$t" \
    -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$t-" \
    >"$build/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log" | tail -1)
  corpus=$(find "$build/corpus/$t" -type f | wc -l)
  printf '%-14s %-6s %12s executions, %5d inputs in the working corpus\n' "$t" "$status" "${runs:-?}" "$corpus"
  if [ "$status" = FAILED ]; then tail -60 "$build/$t.log"; fi
done
exit "$failed"
