#!/usr/bin/env bash
# bench.sh - the project's cost figures, as a Markdown table.
#
#   scripts/bench.sh            builds a Release (-O2) tree in build-bench/ and
#                               prints: instructions per conversation (callgrind,
#                               do-nothing platform, start-up excluded) at 0, 10,
#                               100 and 1000 properties; instructions of one whole
#                               warm run of the host program and the loader's share;
#                               its wall time against the sqlite3 shell running the
#                               same server-side SQL on a copy of the same database
#                               (minimum of repeated runs, side by side); and the
#                               run's instructions on a large database (QEX_BENCH_LARGE_DB,
#                               else one seeded with LARGE_NODES nodes) against the demo;
#                               and, with 20 and then 200 slow clients dripping a head
#                               one byte every 3 s at qexsrv serve (plain and TLS), or
#                               stalling inside their first TLS record or a later one, a normal
#                               client's login time and the service's resident memory
#                               and threads;
#                               and the client's instructions and CPU of a login and
#                               an addsystem run over TLS against plain HTTP
#                               (scripts/bench-tls.sh); what concurrent clients
#                               get from one qexsrv serve (scripts/bench-server.sh);
#                               and 1000 nodes in one --nodes-from run over a
#                               20 ms round trip, --parallel 16 against one
#                               after the other (scripts/bench-fleet.sh).
#   scripts/bench.sh --smoke DIR
#                               runs every benchmark binary of the build in DIR once,
#                               in a short mode, so that they keep working (CI).
#
# QEX_BENCH_BUILD picks another build directory, QEX_BENCH_RUNS the number of
# timed runs of each side (default 80).  Nothing here fails on a time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
readonly CONVERSATION_SIZES=(0 10 100 1000)
readonly BENCHMARKS=(bench_conversation bench_statement bench_response bench_server)
readonly SMOKE_MIN_TIME=0.001
readonly LARGE_NODES=100000
# Enough nodes for the smoke run to take the large-database path, no more.
readonly SMOKE_NODES=1000
runs=${QEX_BENCH_RUNS:-80}

# A benchmark that skips with an error still exits 0: its JSON says so.
smoke() {
  local dir=$1 bench out
  local scratch
  scratch=$(mktemp -d /tmp/qexbench-smoke.XXXXXX)
  trap 'rm -rf "$scratch"' RETURN
  # A new database comes with its key pair: in the scratch store, not the user's.
  QEX_KEYSTORE="$scratch/keys" "$dir/bin/qexsrv" --db "$scratch/large.db" seed \
    --nodes "$SMOKE_NODES" >/dev/null 2>&1
  export QEX_BENCH_LARGE_DB="$scratch/large.db"
  for bench in "${BENCHMARKS[@]}"; do
    out=$("$dir/bench/$bench" --benchmark_min_time="$SMOKE_MIN_TIME" --benchmark_format=json 2>/dev/null)
    if [[ "$out" != *'"iterations"'* || "$out" == *'"error_occurred": true'* ]]; then
      echo "bench.sh: $bench did not run cleanly:" >&2
      echo "$out" | grep -E '"name"|error_message' >&2 || true
      return 1
    fi
  done
  local n
  for n in "${CONVERSATION_SIZES[@]}"; do
    "$dir/bench/bench_conversation" --one-conversation "$n"
  done
  "$dir/bench/slowclients" --qexsrv "$dir/bin/qexsrv" --smoke >/dev/null
  "$dir/bench/srvload" --qexsrv "$dir/bin/qexsrv" --smoke >/dev/null
  QEX_BENCH_BUILD=$dir bash "$root/scripts/bench-fleet.sh" --smoke >/dev/null
  echo "benchmarks ran once each: ${BENCHMARKS[*]} slowclients srvload bench-fleet.sh"
}

if [[ "${1:-}" == "--smoke" ]]; then
  smoke "${2:?usage: bench.sh --smoke BUILD_DIR}"
  exit 0
fi

build=${QEX_BENCH_BUILD:-$root/build-bench}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DQEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

scratch=$(mktemp -d /tmp/qexbench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
# A session file of its own: the runs go to the embedded server.
export QEX_SERVER_DB="$scratch/server.db" QEX_KEYSTORE="$scratch/keys" XDG_CONFIG_HOME="$scratch/config"
unset QEX_TRACE QEX_TRACE_FILE

# instructions FILE: the total a callgrind output file collected.
instructions() { sed -n 's/^summary: //p; s/^totals: //p' "$1" | head -1; }

# loader_instructions FILE: the part of a callgrind output the dynamic loader ran.
loader_instructions() {
  callgrind_annotate "$1" 2>/dev/null | awk '/ld-linux/ { gsub(",", "", $1); s += $1 } END { print s + 0 }'
}

# callgrind OUT COMMAND...: runs the command under callgrind into OUT.
callgrind() {
  local out=$1; shift
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>"$out.log"
}

echo "| figure | value |"
echo "|---|---|"
for n in "${CONVERSATION_SIZES[@]}"; do
  callgrind "$scratch/conv.$n" --toggle-collect=measuredConversation \
    "$build/bench/bench_conversation" --one-conversation "$n"
  echo "| instructions per conversation, $n properties | $(instructions "$scratch/conv.$n") |"
done

# One whole warm run: the database, the key and the agent exist already.
run=(addsystem -n node1 -t ab -p sect.key=val)
"$build/bin/qexcli" "${run[@]}" >/dev/null 2>&1
"$build/bin/qexcli" "${run[@]}" >/dev/null
callgrind "$scratch/whole" "$build/bin/qexcli" "${run[@]}"
total=$(instructions "$scratch/whole")
loader=$(loader_instructions "$scratch/whole")
objects=$(ldd "$build/bin/qexcli" | grep -c '=>' || true)
echo "| instructions of one warm run | $total |"
echo "| of which the dynamic loader | $loader ($(awk -v l="$loader" -v t="$total" 'BEGIN { printf "%.1f %%", 100 * l / t }')) |"
echo "| shared objects the host program loads at start (ldd) | $objects |"
# The part of that no change of ours removes: a program that only starts the
# C++ runtime and the XML library.
callgrind "$scratch/floorload" "$build/bench/loaderfloor"
floorload=$(loader_instructions "$scratch/floorload")
echo "| loader instructions of a program that only starts the C++ runtime and the XML library | $floorload |"
echo "| loader instructions of a run beyond that | $((loader - floorload)) |"

# The floor: the statements the server ran in that run, replayed by the
# sqlite3 shell on a copy of the database.
# The server keeps recent commits in its write-ahead log: copy through SQLite.
sqlite3 "$QEX_SERVER_DB" ".backup '$scratch/pristine.db'"
QEX_SQL_TRACE_FILE="$scratch/run.sql" "$build/bench/qexcli_sqltrace" "${run[@]}" >/dev/null
sed "s|'$QEX_SERVER_DB'|'$scratch/floor.db'|" "$scratch/run.sql" >"$scratch/floor.sql"

# Side by side, one of each in turn, so that both see the same machine.  The
# shell starts each time from the database as the traced run found it (the
# run's session token is unique).
for ((i = 0; i < runs; ++i)); do
  cp "$scratch/pristine.db" "$scratch/floor.db"
  t0=$EPOCHREALTIME
  "$build/bin/qexcli" "${run[@]}" >/dev/null
  t1=$EPOCHREALTIME
  sqlite3 -bail :memory: <"$scratch/floor.sql" >/dev/null
  t2=$EPOCHREALTIME
  echo "$t0 $t1 $t2"
done >"$scratch/times"
# stat COLUMN [FILE]: "minimum median" in ms of one side's times.
stat() {
  awk -v c="$1" '{ print ($(c + 1) - $c) * 1000 }' "${2:-$scratch/times}" | sort -n |
    awk '{ v[NR] = $1 } END { printf "%.2f %.2f", v[1], v[int((NR + 1) / 2)] }'
}
read -r run_min run_median <<<"$(stat 1)"
read -r floor_min floor_median <<<"$(stat 2)"
awk -v runs="$runs" -v a="$run_min" -v am="$run_median" -v b="$floor_min" -v bm="$floor_median" 'BEGIN {
  printf "| wall time of one warm run, minimum (median) of %d | %.2f ms (%.2f ms) |\n", runs, a, am
  printf "| the sqlite3 shell on the same SQL, minimum (median) of %d | %.2f ms (%.2f ms) |\n", runs, b, bm
  printf "| ratio of the minimums (of the medians) | %.2f (%.2f) |\n", a / b, am / bm
}'

if [[ -n "${QEX_BENCH_LARGE_DB:-}" ]]; then
  sqlite3 "$QEX_BENCH_LARGE_DB" ".backup '$scratch/large.db'"
  label="the database $QEX_BENCH_LARGE_DB"
else
  "$build/bin/qexsrv" --db "$scratch/large.db" seed --nodes "$LARGE_NODES" >/dev/null 2>&1
  label="a database of $LARGE_NODES more nodes"
fi
QEX_SERVER_DB="$scratch/large.db" "$build/bin/qexcli" "${run[@]}" >/dev/null 2>&1
QEX_SERVER_DB="$scratch/large.db" "$build/bin/qexcli" "${run[@]}" >/dev/null
QEX_SERVER_DB="$scratch/large.db" callgrind "$scratch/large" "$build/bin/qexcli" "${run[@]}"
large=$(instructions "$scratch/large")
echo "| instructions of one warm run on $label | $large ($(awk -v l="$large" -v t="$total" 'BEGIN { printf "%.2fx", l / t }') the demo's) |"
# The wrapper's own time when nothing needs building: a run through it
# against the same run without it.
readonly WRAPPER_RUNS=20
QEX_BUILD_DIR="$build" "$root/qexcli" server where >/dev/null
for ((i = 0; i < WRAPPER_RUNS; ++i)); do
  t0=$EPOCHREALTIME
  QEX_BUILD_DIR="$build" "$root/qexcli" server where >/dev/null
  t1=$EPOCHREALTIME
  "$build/bin/qexsrv" where >/dev/null
  t2=$EPOCHREALTIME
  echo "$t0 $t1 $t2"
done >"$scratch/wrapper"
read -r wrapped _ <<<"$(stat 1 "$scratch/wrapper")"
read -r direct _ <<<"$(stat 2 "$scratch/wrapper")"
echo "| ./qexcli wrapper's own time when nothing needs building, minimum of $WRAPPER_RUNS | $(awk -v a="$wrapped" -v b="$direct" 'BEGIN { printf "%.1f ms", a - b }') |"
echo
echo "Slow clients at qexsrv serve, one byte each every 3 s from ten loopback addresses:"
echo
"$build/bench/slowclients" --qexsrv "$build/bin/qexsrv"
echo
echo "A login and an addsystem run over TLS against plain HTTP, each on a local qexsrv serve:"
echo
echo "| figure | value |"
echo "|---|---|"
QEX_BUILD_DIR="$build" bash "$root/scripts/bench-tls.sh"
echo
echo "Concurrent clients at one qexsrv serve --workers 32 on loopback:"
echo
echo "| figure | measured | reference | ratio | goal | reached |"
echo "|---|---|---|---|---|---|"
QEX_BENCH_BUILD="$build" bash "$root/scripts/bench-server.sh"
echo
echo "A list of nodes over a link with 20 ms round trips (bench/delayproxy), in worker processes:"
echo
echo "| figure | measured | reference | ratio | goal | reached |"
echo "|---|---|---|---|---|---|"
QEX_BENCH_BUILD="$build" bash "$root/scripts/bench-fleet.sh"
echo
echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(getconf _NPROCESSORS_ONLN) cores."
