#!/usr/bin/env bash
# bench.sh - the project's cost figures, side by side with what each is
# measured against, as Markdown tables.
#
#   scripts/bench.sh            builds a Release (-O2) tree in build-bench/ and
#                               prints one table of the figures that have a goal:
#                                 - a warm embedded `qexcli addsystem` run against
#                                   bench/floor, a static C program that runs the
#                                   same SQL on a copy of the same database
#                                   (callgrind instructions of the whole process,
#                                   and the minimum wall time of runs taken in turn);
#                                 - one login+addsystem over TLS against plain HTTP,
#                                   client CPU (scripts/bench-tls.sh);
#                                 - `listsystems` on 100 k nodes against the demo
#                                   database, and that it works on 1 M nodes;
#                                 - the rows of scripts/bench-server.sh and
#                                   scripts/bench-fleet.sh where they exist;
#                               then a second table of the figures kept for
#                               comparison (conversation instructions at 0, 10, 100
#                               and 1000 properties, the loader's share of a run, what
#                               starting the C++ runtime alone costs, a warm run on
#                               100 k nodes against the demo, the wrapper's own time)
#                               and the slow-client table.
#   scripts/bench.sh --smoke DIR
#                               runs every benchmark of the build in DIR once, in a
#                               short mode, so that they keep working (CI).
#
# QEX_BENCH_BUILD picks another build directory and QEX_BENCH_CMAKE_ARGS adds
# to its configuration (-DQEX_OWN_CXX_RUNTIME=ON, say); QEX_BENCH_RUNS the number of
# timed runs of each side (default 80), QEX_BENCH_TLS_PAIRS the TLS pairs
# (default 20), QEX_BENCH_SKIP a space-separated list of sections to leave
# out (conversation, tls, listings, server, fleet, slowclients).  Seeded
# databases are kept in the build directory's bench-data/, so that a second
# run does not seed again.  Nothing here fails on a time: a goal not reached
# prints "no".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
readonly CONVERSATION_SIZES=(0 10 100 1000)
readonly BENCHMARKS=(bench_conversation bench_statement bench_response bench_server)
readonly SMOKE_MIN_TIME=0.001
readonly LARGE_NODES=100000
readonly HUGE_NODES=1000000
# Enough nodes for the smoke run to take the large-database path, no more.
readonly SMOKE_NODES=1000
readonly SMOKE_RUNS=3
readonly LISTING_RUNS_MAX=20
readonly WRAPPER_RUNS=20
readonly FLOOR_GOAL=1.5 TLS_GOAL=1.5 LISTING_GOAL=1.2
# The run every start-up figure is about: warm, embedded, one property.
readonly RUN=(addsystem -n node1 -t ab -p sect.key=val)
readonly LISTING=(listsystems -n node1)

mode=full
if [[ "${1:-}" == "--smoke" ]]; then
  mode=smoke
  build=$(cd "${2:?usage: bench.sh --smoke BUILD_DIR}" && pwd)
  runs=$SMOKE_RUNS
else
  build=${QEX_BENCH_BUILD:-$root/build-bench}
  runs=${QEX_BENCH_RUNS:-80}
  # shellcheck disable=SC2086 # QEX_BENCH_CMAKE_ARGS is a list of words
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DQEX_BUILD_TESTS=OFF ${QEX_BENCH_CMAKE_ARGS:-} >/dev/null
  cmake --build "$build" -j3 >/dev/null
fi
skip=" ${QEX_BENCH_SKIP:-} "
wanted() { [[ "$skip" != *" $1 "* ]]; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qexbench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Everything the runs write stays in the scratch folder, the user's files untouched.
export HOME=$scratch QEX_SERVER_DB="$scratch/server.db" QEX_KEYSTORE="$scratch/keys" \
  XDG_CONFIG_HOME="$scratch/config"
unset QEX_TRACE QEX_TRACE_FILE
cli=$build/bin/qexcli
# Seeded databases: kept with a full build, thrown away after a smoke run.
data=$build/bench-data
[[ $mode == smoke ]] && data=$scratch/bench-data

# ---- measuring helpers ----

# instructions FILE: the total a callgrind output file collected.
instructions() { sed -n 's/^summary: //p; s/^totals: //p' "$1" | head -1; }

# loader_instructions FILE: the part of a callgrind output the dynamic loader
# ran: its own lines, and the lines of its headers inlined into it, which
# callgrind shows with no object.
loader_instructions() {
  callgrind_annotate "$1" 2>/dev/null |
    awk 'NR > 20 && (/ld-linux/ || (/\.\/elf\// && !/\[/)) { gsub(",", "", $1); s += $1 } END { print s + 0 }'
}

# callgrind OUT COMMAND...: runs the command under callgrind into OUT.
callgrind() {
  local out=$1; shift
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>"$out.log"
}

# stat COLUMN FILE: "minimum median" in ms of one column pair of a times file,
# whose lines are EPOCHREALTIME stamps taken between the sides.
stat() {
  awk -v c="$1" '{ print ($(c + 1) - $c) * 1000 }' "$2" | sort -n |
    awk '{ v[NR] = $1 } END { printf "%.2f %.2f", v[1], v[int((NR + 1) / 2)] }'
}

# row FIGURE MEASURED REFERENCE MEASURED_VALUE REFERENCE_VALUE GOAL: one row of
# the contract; the goal is "≤ X×" of the ratio of the values.
row() {
  awk -v f="$1" -v m="$2" -v r="$3" -v a="$4" -v b="$5" -v g="$6" 'BEGIN {
    ratio = b > 0 ? a / b : 0
    reached = b > 0 && ratio <= g ? "yes" : "no"
    printf "| %s | %s | %s | %.2f× | ≤ %s× | %s |\n", f, m, r, ratio, g, reached
  }'
}

# with_commas N: 1234567 as 1,234,567.
with_commas() { sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<"$1"; }

# copy_database FROM TO: the file with its log and index, as a process that
# opens TO finds FROM (nobody holds FROM meanwhile).
copy_database() {
  local suffix
  rm -f "$2" "$2-wal" "$2-shm"
  for suffix in "" -wal -shm; do
    if [[ -e "$1$suffix" ]]; then cp "$1$suffix" "$2$suffix"; fi
  done
}

# seeded NODES: a database with NODES more nodes than the demo, kept in
# $data between runs with the key store it was made with ($data/keys).
seeded() {
  local nodes=$1
  local db=$data/nodes-$nodes.db
  mkdir -p "$data"
  if [[ ! -s "$db" ]]; then
    QEX_KEYSTORE="$data/keys" "$build/bin/qexsrv" --db "$db.new" seed --nodes "$nodes" >/dev/null 2>&1
    mv "$db.new" "$db"
    rm -f "$db.new-wal" "$db.new-shm"
  fi
  echo "$db"
}

# ---- the figures ----

# The floor pair: a warm run against bench/floor on the SQL the run made
# SQLite run, each starting from the database as the traced run found it.
floor_rows() {
  "$cli" "${RUN[@]}" >/dev/null 2>&1
  "$cli" "${RUN[@]}" >/dev/null
  copy_database "$QEX_SERVER_DB" "$scratch/pristine.db"
  callgrind "$scratch/whole" "$cli" "${RUN[@]}"
  copy_database "$scratch/pristine.db" "$QEX_SERVER_DB"
  QEX_SQL_TRACE_FILE="$scratch/run.sql" "$build/bench/qexcli_sqltrace" "${RUN[@]}" >/dev/null
  sed "s|'$QEX_SERVER_DB'|'@DB@'|" "$scratch/run.sql" >"$scratch/floor.sql"
  copy_database "$scratch/pristine.db" "$scratch/floor.db"
  "$build/bench/floor" "$scratch/floor.db" "$scratch/floor.sql"
  copy_database "$scratch/pristine.db" "$scratch/floor.db"
  callgrind "$scratch/floor" "$build/bench/floor" "$scratch/floor.db" "$scratch/floor.sql"
  whole=$(instructions "$scratch/whole")
  loader=$(loader_instructions "$scratch/whole")
  floor=$(instructions "$scratch/floor")
  row "warm embedded \`addsystem\` run vs the static C floor on the same SQL, instructions" \
    "$(with_commas "$whole")" "$(with_commas "$floor")" "$whole" "$floor" "$FLOOR_GOAL"

  # Side by side, one of each in turn, so that both see the same machine.
  local i t0 t1 t2
  for ((i = 0; i < runs; ++i)); do
    copy_database "$scratch/pristine.db" "$scratch/floor.db"
    t0=$EPOCHREALTIME
    "$cli" "${RUN[@]}" >/dev/null
    t1=$EPOCHREALTIME
    "$build/bench/floor" "$scratch/floor.db" "$scratch/floor.sql"
    t2=$EPOCHREALTIME
    echo "$t0 $t1 $t2"
  done >"$scratch/times"
  local run_min run_median floor_min floor_median
  read -r run_min run_median <<<"$(stat 1 "$scratch/times")"
  read -r floor_min floor_median <<<"$(stat 2 "$scratch/times")"
  row "the same, wall time, minimum (median) of $runs in turn" "$run_min ms ($run_median)" \
    "$floor_min ms ($floor_median)" "$run_min" "$floor_min" "$FLOOR_GOAL"
}

# listsystems on a large database against the demo: the same node, the same
# answer, only the number of other nodes differs.
listing_rows() {
  local large huge demo=$scratch/demo.db
  if [[ $mode == smoke ]]; then
    large=$(seeded "$SMOKE_NODES")
    huge=$large
  else
    large=$(seeded "$LARGE_NODES")
    huge=$(seeded "$HUGE_NODES")
  fi
  local keys=$data/keys
  QEX_KEYSTORE=$keys "$build/bin/qexsrv" --db "$demo" where >/dev/null 2>&1
  local db
  for db in "$demo" "$large"; do
    QEX_KEYSTORE=$keys QEX_SERVER_DB=$db "$cli" "${LISTING[@]}" >/dev/null
  done
  QEX_KEYSTORE=$keys QEX_SERVER_DB=$large callgrind "$scratch/list.large" "$cli" "${LISTING[@]}"
  QEX_KEYSTORE=$keys QEX_SERVER_DB=$demo callgrind "$scratch/list.demo" "$cli" "${LISTING[@]}"
  local a b
  a=$(instructions "$scratch/list.large")
  b=$(instructions "$scratch/list.demo")
  local label=$LARGE_NODES
  [[ $mode == smoke ]] && label=$SMOKE_NODES
  row "\`listsystems\` on $(with_commas "$label") nodes vs the demo database, instructions" \
    "$(with_commas "$a")" "$(with_commas "$b")" "$a" "$b" "$LISTING_GOAL"
  local i t0 t1 t2 n=$((runs < LISTING_RUNS_MAX ? runs : LISTING_RUNS_MAX))
  for ((i = 0; i < n; ++i)); do
    t0=$EPOCHREALTIME
    QEX_KEYSTORE=$keys QEX_SERVER_DB=$large "$cli" "${LISTING[@]}" >/dev/null
    t1=$EPOCHREALTIME
    QEX_KEYSTORE=$keys QEX_SERVER_DB=$demo "$cli" "${LISTING[@]}" >/dev/null
    t2=$EPOCHREALTIME
    echo "$t0 $t1 $t2"
  done >"$scratch/list.times"
  local large_min large_median demo_min demo_median
  read -r large_min large_median <<<"$(stat 1 "$scratch/list.times")"
  read -r demo_min demo_median <<<"$(stat 2 "$scratch/list.times")"
  row "the same, wall time, minimum (median) of $n in turn" "$large_min ms ($large_median)" \
    "$demo_min ms ($demo_median)" "$large_min" "$demo_min" "$LISTING_GOAL"
  # The largest database the seeding command makes: it has to work at all.
  local out status=0 t
  t0=$EPOCHREALTIME
  out=$(QEX_KEYSTORE=$keys QEX_SERVER_DB=$huge "$cli" "${LISTING[@]}" 2>&1) || status=$?
  t1=$EPOCHREALTIME
  t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
  local rows worked=no
  rows=$(grep -c '^node1' <<<"$out" || true)
  [[ $status -eq 0 && $rows -gt 0 ]] && worked=yes
  local huge_label=$HUGE_NODES
  [[ $mode == smoke ]] && huge_label=$SMOKE_NODES
  echo "| \`listsystems\` on $(with_commas "$huge_label") nodes works | exit $status, systems listed: $rows, $t ms | — | — | works | $worked |"
}

# The rows of a sub-script that follows the same contract, if it exists.
sub_rows() {
  local script=$root/scripts/$1
  [[ -f $script ]] || return 0
  if [[ $mode == smoke ]]; then
    QEX_BENCH_BUILD=$build bash "$script" --smoke
  else
    QEX_BENCH_BUILD=$build bash "$script"
  fi
}

echo "| figure | measured | reference | ratio | goal | reached |"
echo "|---|---|---|---|---|---|"
floor_rows
wanted tls && sub_rows bench-tls.sh
wanted listings && listing_rows
wanted server && sub_rows bench-server.sh
wanted fleet && sub_rows bench-fleet.sh

echo
echo "| figure | value |"
echo "|---|---|"
objects=$(ldd "$cli" | grep -c '=>' || true)
echo "| instructions of one warm run | $(with_commas "$whole") |"
echo "| of which the dynamic loader | $(with_commas "$loader") ($(awk -v l="$loader" -v t="$whole" 'BEGIN { printf "%.1f %%", 100 * l / t }')) |"
echo "| shared objects the host program loads at start (ldd) | $objects |"
# What no change inside the project removes while these stay shared: the
# C++ runtime's own start, and that of the runtime and the XML library.
callgrind "$scratch/cxxfloor" "$build/bench/cxxfloor"
cxxfloor=$(instructions "$scratch/cxxfloor")
echo "| instructions of a program that only starts the shared C++ runtime (bench/cxxfloor) | $(with_commas "$cxxfloor") |"
echo "| the floor plus that, against the floor: the least ratio a run that loads the shared C++ runtime can reach | $(awk -v f="$floor" -v c="$cxxfloor" 'BEGIN { printf "%.2f×", (f + c) / f }') |"
callgrind "$scratch/loaderfloor" "$build/bench/loaderfloor"
echo "| loader instructions of a program that only starts the C++ runtime and the XML library (bench/loaderfloor) | $(with_commas "$(loader_instructions "$scratch/loaderfloor")") |"
if [[ $mode == smoke ]]; then
  # The Google Benchmark programs once each; a benchmark that skips with an
  # error still exits 0, its JSON says so.
  QEX_BENCH_LARGE_DB=$(seeded "$SMOKE_NODES")
  export QEX_BENCH_LARGE_DB
  for bench in "${BENCHMARKS[@]}"; do
    out=$("$build/bench/$bench" --benchmark_min_time="$SMOKE_MIN_TIME" --benchmark_format=json 2>/dev/null)
    if [[ "$out" != *'"iterations"'* || "$out" == *'"error_occurred": true'* ]]; then
      echo "bench.sh: $bench did not run cleanly:" >&2
      echo "$out" | grep -E '"name"|error_message' >&2 || true
      exit 1
    fi
  done
  for n in "${CONVERSATION_SIZES[@]}"; do
    "$build/bench/bench_conversation" --one-conversation "$n"
  done
  if wanted slowclients; then
    "$build/bench/slowclients" --qexsrv "$build/bin/qexsrv" --smoke >/dev/null
  fi
  echo
  echo "benchmarks ran once each: ${BENCHMARKS[*]} slowclients floor"
  exit 0
fi

# The warm run on a large database against the same on the demo; on a copy,
# so that the kept database stays as seeded.  QEX_BENCH_LARGE_DB names
# another large database to copy.
large_source=${QEX_BENCH_LARGE_DB:-$(seeded "$LARGE_NODES")}
copy_database "$large_source" "$scratch/large.db"
keys=$data/keys
[[ -n ${QEX_BENCH_LARGE_DB:-} ]] && keys=$QEX_KEYSTORE
for ((i = 0; i < 2; ++i)); do
  QEX_KEYSTORE=$keys QEX_SERVER_DB=$scratch/large.db "$cli" "${RUN[@]}" >/dev/null 2>&1
done
QEX_KEYSTORE=$keys QEX_SERVER_DB=$scratch/large.db callgrind "$scratch/large" "$cli" "${RUN[@]}"
large=$(instructions "$scratch/large")
echo "| instructions of one warm \`addsystem\` run on $(basename "$large_source") (the demo's) | $(with_commas "$large") ($(with_commas "$whole")), $(awk -v l="$large" -v t="$whole" 'BEGIN { printf "%.2f×", l / t }') |"
if wanted conversation; then
  for n in "${CONVERSATION_SIZES[@]}"; do
    callgrind "$scratch/conv.$n" --toggle-collect=measuredConversation \
      "$build/bench/bench_conversation" --one-conversation "$n"
    echo "| instructions per conversation, $n properties (do-nothing platform, start-up excluded) | $(with_commas "$(instructions "$scratch/conv.$n")") |"
  done
fi
# The wrapper's own time when nothing needs building: a run through it
# against the same run without it.
QEX_BUILD_DIR="$build" "$root/qexcli" server where >/dev/null 2>&1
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
if wanted slowclients; then
  echo
  echo "Slow clients at qexsrv serve, one byte each every 3 s from ten loopback addresses:"
  echo
  "$build/bench/slowclients" --qexsrv "$build/bin/qexsrv"
fi
echo
echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(getconf _NPROCESSORS_ONLN) cores."
