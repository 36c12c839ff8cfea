#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each one for a short
# while over a scratch copy of its seed corpus.  Fails when a target finds a
# crash, a leak, a sanitizer report or a broken property.
#
#   QEX_FUZZ_SECONDS  seconds per target (default 30)
#   QEX_JOBS          targets run at once (default: the cores, at most 8)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QEX_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${QEX_FUZZ_SECONDS:-30}
cores=$(nproc 2>/dev/null || echo 2)
jobs=${QEX_JOBS:-$(( cores < 8 ? cores : 8 ))}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DQEX_FUZZ=ON -DQEX_BUILD_TESTS=OFF -DQEX_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/qex-fuzz-smoke-XXXXXX")
trap 'rm -rf "$work"' EXIT

run_target() {
  local target=$1 corpus=$work/$1
  mkdir -p "$corpus"
  cp "$root/fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true
  # Findings land in $work/<target>-crash-* and are kept in the log.
  if "$build/bin/$target" -max_total_time="$seconds" -close_fd_mask=3 -timeout=25 \
       -rss_limit_mb=2048 -artifact_prefix="$work/$target-" "$corpus" >"$work/$target.log" 2>&1; then
    echo "$target: $(grep -o 'Done [0-9]* runs' "$work/$target.log" | tail -1 | cut -d' ' -f2) runs, no finding"
  else
    echo "$target: FINDING"
    tail -40 "$work/$target.log"
    for artifact in "$work/$target-"*; do
      [ -f "$artifact" ] && echo "  input (base64): $(base64 -w0 "$artifact" | head -c 2000)"
    done
    return 1
  fi
}
export -f run_target
export root build seconds work

targets=$(cd "$build/bin" && ls -- *_fuzz)
echo "== fuzz smoke: $(echo $targets | wc -w) targets, ${seconds}s each, $jobs at a time"
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_target {}'
