#!/usr/bin/env bash
# Runs the allocation-failure test: whole conversations of the command
# library with each of their allocations failing in turn, under
# AddressSanitizer and its leak check.  Shares build-sanitize/ with the
# sanitizer pass of scripts/test.sh (same options, so nothing is rebuilt).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QEX_SANITIZE_BUILD_DIR:-$root/build-sanitize}
cores=$(nproc 2>/dev/null || echo 2)
jobs=${QEX_JOBS:-$(( cores < 8 ? cores : 8 ))}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQEX_SANITIZE=ON -DQEX_ALLOC_FAIL=ON >/dev/null
cmake --build "$build" -j"$jobs" --target test_allocfail >/dev/null
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
echo "== allocation failures: every allocation of each conversation fails in turn"
# Every conversation runs many times over; only the test's verdict is worth
# reading.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ctest --test-dir "$build" -L allocfail -j"$jobs" --timeout 300 --output-on-failure >"$log" 2>&1; then
  grep -E "tests passed" "$log"
else
  tail -n 200 "$log"
  exit 1
fi
