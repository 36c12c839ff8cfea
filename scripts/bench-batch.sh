#!/usr/bin/env bash
# bench-batch.sh - N nodes added in one qexcli run (--nodes-from) against N
# separate runs, on copies of one server database seeded with N nodes.
# Prints the minimum wall time of each over R repeats and their ratio, then
# the peak memory of the one-run form for N/10, N and 10*N nodes on one
# database of 10*N nodes (GNU time), which stays flat when nothing is kept
# per node.
#
#   bash scripts/bench-batch.sh [N [R]]      (default 1000 nodes, 3 repeats)
#
# It uses the binaries in ${QEX_BUILD_DIR:-build}; build them first (an
# optimised build: cmake -DCMAKE_BUILD_TYPE=Release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QEX_BUILD_DIR:-$root/build}
nodes=${1:-1000}
repeats=${2:-3}
cli=$build/bin/qexcli
srv=$build/bin/qexsrv
for program in "$cli" "$srv"; do
  [[ -x $program ]] || { echo "bench-batch: $program is not built" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qexbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A session file of its own: the runs go to the embedded server.
export QEX_KEYSTORE=$work/keys XDG_CONFIG_HOME=$work/config
unset QEX_TRACE QEX_TRACE_FILE

# One seeded database per size, copied fresh before every measured run.
seeded() {
  local count=$1 db=$work/seed-$1.db
  if [[ ! -f $db ]]; then
    "$srv" --db "$db" seed --nodes "$count" >/dev/null 2>&1
    seq -f 'host%06g' 1 "$count" >"$work/nodes-$count.txt"
  fi
  echo "$db"
}

fresh_db() {
  local source
  source=$(seeded "$1")
  rm -f "$work"/run.db*
  cp "$source" "$work/run.db"
  [[ ! -f $source-wal ]] || cp "$source-wal" "$work/run.db-wal"
  echo "$work/run.db"
}

now_ns() { date +%s%N; }

separate_runs() {
  local db=$1 count=$2 node
  while read -r node; do
    QEX_SERVER_DB=$db "$cli" addsystem -n "$node" -t ab -p s.k=v >/dev/null 2>&1 || true
  done <"$work/nodes-$count.txt"
}

one_run() {
  local db=$1 count=$2
  QEX_SERVER_DB=$db "$cli" addsystem --nodes-from "$work/nodes-$count.txt" -t ab -p s.k=v \
    >"$work/one-run.out" 2>&1 || true
}

# Minimum over the repeats, in milliseconds.
measure() {
  local form=$1 count=$2 best="" i start end db ms
  for ((i = 0; i < repeats; i++)); do
    db=$(fresh_db "$count")
    start=$(now_ns)
    "$form" "$db" "$count"
    end=$(now_ns)
    ms=$(((end - start) / 1000000))
    if [[ -z $best || $ms -lt $best ]]; then best=$ms; fi
  done
  echo "$best"
}

# Warm the caches and check that the one-run form did every node.
one_run "$(fresh_db "$nodes")" "$nodes"
tail -n 1 "$work/one-run.out"

separate=$(measure separate_runs "$nodes")
together=$(measure one_run "$nodes")
echo "nodes: $nodes, repeats: $repeats, cores: $(nproc 2>/dev/null || echo '?')"
echo "separate runs:  ${separate} ms ($(awk -v t="$separate" -v n="$nodes" 'BEGIN{printf "%.2f", t/n}') ms a node)"
echo "one run:        ${together} ms ($(awk -v t="$together" -v n="$nodes" 'BEGIN{printf "%.2f", t/n}') ms a node)"
echo "ratio:          $(awk -v a="$together" -v b="$separate" 'BEGIN{printf "%.3f", a/b}') (goal <= 0.35)"

# One database of the largest size for every list length, so that only the
# length of the list differs.
if [[ -x /usr/bin/time ]]; then
  largest=$((nodes * 10))
  seeded "$largest" >/dev/null
  for count in $((nodes / 10)) "$nodes" "$largest"; do
    [[ $count -ge 1 ]] || continue
    head -n "$count" "$work/nodes-$largest.txt" >"$work/nodes-first.txt"
    db=$(fresh_db "$largest")
    QEX_SERVER_DB=$db /usr/bin/time -f '%M' -o "$work/memory" "$cli" addsystem \
      --nodes-from "$work/nodes-first.txt" -t ab -p s.k=v >/dev/null 2>&1 || true
    kb=$(tail -n 1 "$work/memory")
    echo "peak memory, one run of $count nodes: ${kb} KB"
  done
else
  echo "peak memory: not measured (GNU time is not installed at /usr/bin/time)"
fi
