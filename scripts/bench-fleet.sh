#!/usr/bin/env bash
# bench-fleet.sh - one addsystem --nodes-from run of many nodes over a slow
# link, in worker processes (--parallel 16) against one after the other
# (--parallel 1).  The link is bench/delayproxy between qexcli and a local
# qexsrv serve (plain HTTP on loopback), holding each direction 10 ms: a
# 20 ms round trip.  Each side runs once on a fresh copy of a database
# seeded with the nodes (every node is deployed: two statements), with a
# login of its own made before the clock starts.
#
#   bash scripts/bench-fleet.sh [--smoke]
#
# Prints one Markdown table row (no header).  QEX_BENCH_FLEET_NODES sets the
# number of nodes (default 1000; --smoke: 8), QEX_BENCH_BUILD the Release
# build directory (default build-bench/, configured and built when
# missing).  Nothing here fails on a time: a goal not reached prints "no".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
readonly PARALLEL=16
readonly DELAY_MS=10
readonly GOAL=0.1
readonly SMOKE_NODES=8
readonly SERVER_WORKERS=32
# Every wait for a program to say where it listens is bounded.
readonly START_TRIES=100
readonly PASSWORD=fleet-bench-pass

smoke=0
[[ "${1:-}" == "--smoke" ]] && smoke=1
nodes=${QEX_BENCH_FLEET_NODES:-1000}
[[ $smoke == 1 ]] && nodes=${QEX_BENCH_FLEET_NODES:-$SMOKE_NODES}

build=${QEX_BENCH_BUILD:-$root/build-bench}
if [[ ! -x $build/bin/qexcli || ! -x $build/bench/delayproxy ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DQEX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j3 >/dev/null
fi
cli=$build/bin/qexcli
srv=$build/bin/qexsrv
proxy=$build/bench/delayproxy

scratch=$(mktemp -d /tmp/qexbench-fleet.XXXXXX)
serve_pid="" proxy_pid=""
stop_all() {
  [[ -z $proxy_pid ]] || { kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true; }
  [[ -z $serve_pid ]] || { kill "$serve_pid" 2>/dev/null || true; wait "$serve_pid" 2>/dev/null || true; }
  proxy_pid="" serve_pid=""
}
trap 'stop_all; rm -rf "$scratch"' EXIT
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config QEX_KEYSTORE=$scratch/keys \
  QEX_SERVER_DB=$scratch/unused.db
unset QEX_TRACE QEX_TRACE_FILE QEX_SERVER

"$srv" --db "$scratch/seed.db" seed --nodes "$nodes" >/dev/null 2>&1
printf '%s\n' "$PASSWORD" >"$scratch/pw"
"$srv" --db "$scratch/seed.db" user add "$(id -un)" --password-stdin <"$scratch/pw" >/dev/null 2>&1
"$srv" --db "$scratch/seed.db" user grant "$(id -un)" >/dev/null 2>&1
seq -f 'host%06g' 1 "$nodes" >"$scratch/nodes.txt"

# listening_port LOG PATTERN: the port a program said it listens on.
listening_port() {
  local i
  for ((i = 0; i < START_TRIES; i++)); do
    if grep -qE "$2" "$1" 2>/dev/null; then
      grep -oE "$2" "$1" | head -1 | grep -oE '[0-9]+$'
      return 0
    fi
    sleep 0.05
  done
  echo "bench-fleet: no port in $1:" >&2
  cat "$1" >&2
  return 1
}

# start_link: a fresh database, its server and the proxy in front of it;
# sets url.  The login is made through the proxy before anything is timed.
start_link() {
  rm -f "$scratch"/run.db*
  cp "$scratch/seed.db" "$scratch/run.db"
  [[ ! -f $scratch/seed.db-wal ]] || cp "$scratch/seed.db-wal" "$scratch/run.db-wal"
  "$srv" --db "$scratch/run.db" serve --listen 127.0.0.1:0 --workers "$SERVER_WORKERS" \
    >"$scratch/serve.log" 2>&1 &
  serve_pid=$!
  local port
  port=$(listening_port "$scratch/serve.log" 'http://127\.0\.0\.1:[0-9]+')
  "$proxy" --to "$port" --delay-ms "$DELAY_MS" >"$scratch/proxy.log" 2>&1 &
  proxy_pid=$!
  url=http://127.0.0.1:$(listening_port "$scratch/proxy.log" 'listening on 127\.0\.0\.1:[0-9]+')
  QEX_PASSWORD=$PASSWORD "$cli" --server "$url" login >/dev/null 2>&1
}

now_ns() { date +%s%N; }

# timed_run N: the whole list with --parallel N; its wall time in ms.
timed_run() {
  start_link
  local start end
  start=$(now_ns)
  "$cli" addsystem --nodes-from "$scratch/nodes.txt" --parallel "$1" -t ab -p s.k=fleet \
    >"$scratch/run-$1.out" 2>"$scratch/run-$1.err" || true
  end=$(now_ns)
  stop_all
  echo $(((end - start) / 1000000))
}

sequential=$(timed_run 1)
parallel=$(timed_run "$PARALLEL")

# Both sides must have done every node alike, or the figure means nothing.
summary_seq=$(tail -n 1 "$scratch/run-1.out")
summary_par=$(tail -n 1 "$scratch/run-$PARALLEL.out")
if [[ $summary_seq != "$summary_par" || $summary_seq != *"summary: $nodes nodes, 0 failed"* ]]; then
  echo "bench-fleet: the runs differ or failed: '$summary_seq' vs '$summary_par'" >&2
  head -n 5 "$scratch/run-1.err" "$scratch/run-$PARALLEL.err" >&2
  exit 1
fi
if ! diff -q "$scratch/run-1.out" "$scratch/run-$PARALLEL.out" >/dev/null; then
  echo "bench-fleet: the result lines differ between the two runs" >&2
  exit 1
fi

awk -v n="$nodes" -v p="$PARALLEL" -v par="$parallel" -v seq="$sequential" -v goal="$GOAL" \
  -v d="$((2 * DELAY_MS))" 'BEGIN {
  ratio = par / seq
  printf "| %d nodes in one --nodes-from run over a %d ms round trip, --parallel %d vs sequential | %.2f s | %.2f s | %.3f× | ≤ %s× | %s |\n",
    n, d, p, par / 1000, seq / 1000, ratio, goal, ratio <= goal ? "yes" : "no"
}'
