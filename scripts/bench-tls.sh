#!/usr/bin/env bash
# bench-tls.sh - the client's cost of one login and one addsystem run over
# TLS against the same over plain HTTP, each side on its own local qexsrv
# serve: client instructions (callgrind on qexcli) and user+sys CPU of R
# login+addsystem pairs.  Prints Markdown table rows of the shape
# scripts/bench.sh prints (figure, measured, reference, ratio, goal, reached).
#
#   bash scripts/bench-tls.sh [--smoke] [R]      (default 20 pairs)
#
# --smoke runs two pairs and no callgrind.  It uses the binaries in
# $QEX_BENCH_BUILD (else $QEX_BUILD_DIR, else build-bench/, configured and
# built as a Release tree when missing).  Nothing here fails on a time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
readonly SMOKE_PAIRS=2 CPU_GOAL=1.5
smoke=0
if [[ "${1:-}" == "--smoke" ]]; then
  smoke=1
  shift
fi
build=${QEX_BENCH_BUILD:-${QEX_BUILD_DIR:-$root/build-bench}}
pairs=${1:-${QEX_BENCH_TLS_PAIRS:-20}}
[[ $smoke == 1 ]] && pairs=$SMOKE_PAIRS
readonly START_POLLS=100 POLL_SECONDS=0.05 PASSWORD=bench-tls-password
cli=$build/bin/qexcli
srv=$build/bin/qexsrv
if [[ ! -x $cli && -z ${QEX_BENCH_BUILD:-}${QEX_BUILD_DIR:-} ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j3 >/dev/null
fi
for program in "$cli" "$srv"; do
  [[ -x $program ]] || { echo "bench-tls: $program is not built" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qexbench-tls.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config QEX_SERVER_DB=$work/server.db QEX_KEYSTORE=$work/keys
unset QEX_TRACE QEX_TRACE_FILE
user=$(id -un)

# A throwaway authority and a certificate it signs for localhost.
ssl() { openssl "$@" >/dev/null 2>&1; }
ssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
  -subj /CN=bench-ca
ssl req -newkey rsa:2048 -nodes -keyout "$work/server.key" -out "$work/server.csr" \
  -subj /CN=localhost
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$work/ext"
ssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -out "$work/server.pem" -days 2 -extfile "$work/ext"
echo "$PASSWORD" | "$srv" --db "$QEX_SERVER_DB" user add "$user" --password-stdin >/dev/null 2>&1

# serve LOG ARGS...: starts qexsrv serve on a free loopback port; prints its URL.
serve() {
  local log=$1 i url; shift
  "$srv" --db "$QEX_SERVER_DB" serve --listen 127.0.0.1:0 "$@" >"$log" 2>&1 &
  pids+=($!)
  for ((i = 0; i < START_POLLS; ++i)); do
    url=$(sed -n 's/^qexsrv: serving \(https\{0,1\}:\/\/[^ ]*\).*/\1/p' "$log")
    if [[ -n $url ]]; then echo "${url/127.0.0.1/localhost}"; return 0; fi
    sleep "$POLL_SECONDS"
  done
  echo "bench-tls: qexsrv serve did not start:" >&2
  cat "$log" >&2
  return 1
}
tls_url=$(serve "$work/tls.log" --tls-cert "$work/server.pem" --tls-key "$work/server.key")
plain_url=$(serve "$work/plain.log")
plain_url=${plain_url/localhost/127.0.0.1}

instructions() { sed -n 's/^summary: //p; s/^totals: //p' "$1" | head -1; }
# cpu_ms PID: the user+sys CPU of the children PID has waited for.
cpu_ms() { awk -v t="$(getconf CLK_TCK)" '{ printf "%d", ($16 + $17) * 1000 / t }' "/proc/$1/stat"; }

# side NAME URL ARGS...: one pair under callgrind, then R pairs timed.
side() {
  local name=$1 url=$2; shift 2
  local base=(--server "$url" "$@")
  local login=("${base[@]}" --user "$user" login) add=("${base[@]}" addsystem -n node1 -t ab)
  export XDG_CONFIG_HOME=$work/config-$name
  QEX_PASSWORD=$PASSWORD "$cli" "${login[@]}" >/dev/null 2>&1
  "$cli" "${add[@]}" >/dev/null
  local ir=0
  if [[ $smoke == 0 ]]; then
    QEX_PASSWORD=$PASSWORD valgrind --tool=callgrind --callgrind-out-file="$work/$name.login" \
      "$cli" "${login[@]}" >/dev/null 2>"$work/$name.login.log"
    valgrind --tool=callgrind --callgrind-out-file="$work/$name.add" \
      "$cli" "${add[@]}" >/dev/null 2>"$work/$name.add.log"
    ir=$(($(instructions "$work/$name.login") + $(instructions "$work/$name.add")))
  fi
  local i before after me=$BASHPID
  before=$(cpu_ms "$me")
  for ((i = 0; i < pairs; ++i)); do
    QEX_PASSWORD=$PASSWORD "$cli" "${login[@]}" >/dev/null 2>&1
    "$cli" "${add[@]}" >/dev/null
  done
  after=$(cpu_ms "$me")
  echo "$ir $((after - before))"
}
read -r tls_ir tls_cpu <<<"$(side tls "$tls_url" --ca-file "$work/ca.pem")"
read -r plain_ir plain_cpu <<<"$(side plain "$plain_url")"
awk -v ti="$tls_ir" -v pi="$plain_ir" -v tc="$tls_cpu" -v pc="$plain_cpu" -v n="$pairs" \
  -v g="$CPU_GOAL" '
function commas(n,   s, out) {
  s = sprintf("%d", n); out = ""
  while (length(s) > 3) { out = "," substr(s, length(s) - 2) out; s = substr(s, 1, length(s) - 3) }
  return s out
}
BEGIN {
  r = pc > 0 ? tc / pc : 0
  printf "| one login+addsystem over TLS vs plain HTTP, client CPU (user+sys) of %d pairs | %d ms | %d ms | %.2f× | ≤ %s× | %s |\n", n, tc, pc, r, g, (pc > 0 && r <= g ? "yes" : "no")
  if (pi > 0) {
    r = ti / pi
    printf "| the same, client instructions of one pair | %s | %s | %.2f× | — | — |\n", commas(ti), commas(pi), r
  }
}'
