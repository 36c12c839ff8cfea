#!/usr/bin/env bash
# bench-server.sh - what concurrent clients get from one qexsrv serve on
# loopback (bench/srvload.cpp): read throughput at 1, 8 and 32 clients
# (--workers 32; N = the cores), the p99 of readers with and without 4
# clients that log in before every read, and a normal query's p99 with and
# without 4 connections sending statements into the time limit on 20 000
# nodes.  Prints Markdown table rows.
#
#   bash scripts/bench-server.sh [--smoke]
#
# QEX_BENCH_BUILD names a Release build (default build-bench/, configured
# and built when missing); QEX_BENCH_QEXSRV measures another qexsrv with the
# same load.  Nothing here fails on a time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QEX_BENCH_BUILD:-$root/build-bench}
smoke=()
[[ "${1:-}" == "--smoke" ]] && smoke=(--smoke)
if [[ ! -x "$build/bench/srvload" || ! -x "$build/bin/qexsrv" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DQEX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j3 --target qexsrv srvload >/dev/null
fi
"$build/bench/srvload" --qexsrv "${QEX_BENCH_QEXSRV:-$build/bin/qexsrv}" "${smoke[@]}"
