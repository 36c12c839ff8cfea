#!/usr/bin/env bash
# bench-tls.sh - the client's cost of one login and one addsystem run over
# TLS against the same over plain HTTP, each side on its own local qexsrv
# serve: client instructions (callgrind on qexcli) and user+sys CPU of R
# login+addsystem pairs.  Prints Markdown table rows.
#
#   bash scripts/bench-tls.sh [R]      (default 20 pairs)
#
# It uses the binaries in ${QEX_BUILD_DIR:-build}; build them first (an
# optimised build: cmake -DCMAKE_BUILD_TYPE=Release).  Nothing here fails on
# a time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QEX_BUILD_DIR:-$root/build}
pairs=${1:-20}
readonly START_POLLS=100 POLL_SECONDS=0.05 PASSWORD=bench-tls-password
cli=$build/bin/qexcli
srv=$build/bin/qexsrv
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
  QEX_PASSWORD=$PASSWORD valgrind --tool=callgrind --callgrind-out-file="$work/$name.login" \
    "$cli" "${login[@]}" >/dev/null 2>"$work/$name.login.log"
  valgrind --tool=callgrind --callgrind-out-file="$work/$name.add" \
    "$cli" "${add[@]}" >/dev/null 2>"$work/$name.add.log"
  local i before after me=$BASHPID
  before=$(cpu_ms "$me")
  for ((i = 0; i < pairs; ++i)); do
    QEX_PASSWORD=$PASSWORD "$cli" "${login[@]}" >/dev/null 2>&1
    "$cli" "${add[@]}" >/dev/null
  done
  after=$(cpu_ms "$me")
  echo "$(($(instructions "$work/$name.login") + $(instructions "$work/$name.add"))) $((after - before))"
}
read -r tls_ir tls_cpu <<<"$(side tls "$tls_url" --ca-file "$work/ca.pem")"
read -r plain_ir plain_cpu <<<"$(side plain "$plain_url")"
awk -v ti="$tls_ir" -v pi="$plain_ir" -v tc="$tls_cpu" -v pc="$plain_cpu" -v n="$pairs" 'BEGIN {
  printf "| client instructions of login+addsystem over TLS (plain HTTP) | %d (%d), %.2fx |\n", ti, pi, ti / pi
  printf "| client CPU of %d login+addsystem pairs over TLS (plain HTTP), user+sys | %d ms (%d ms), %.2fx |\n", n, tc, pc, (pc > 0 ? tc / pc : 0)
}'
