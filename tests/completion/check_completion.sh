#!/usr/bin/env bash
# Runs the bash completion of qexcli and qexsrv as bash would, against a
# scratch server database, and checks what each case offers.
#   check_completion.sh BINDIR COMPLETIONDIR
set -uo pipefail
bindir=$(cd "${1:?bin directory}" && pwd)
compdir=${2:?completion directory}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_DATA_HOME= QEX_KEYSTORE=$scratch/keys
mkdir -p "$HOME"
unset QEX_SERVER_DB
export PATH=$bindir:$PATH

. "$compdir/qexsrv"
. "$compdir/qexcli"

failed=0

# offers NAME EXPECTED WORDS...: completes the last of WORDS (the word under
# the cursor) and compares the sorted offers with EXPECTED.
offers() {
  local name=$1 expected=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  case $1 in
    qexcli) _qexcli ;;
    qexsrv) _qexsrv ;;
  esac
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
  if [[ $got != "$expected" ]]; then
    echo "FAIL $name: offered [$got], expected [$expected]"
    failed=1
  fi
}

# Nothing to name before a database exists, and completing creates none.
offers "nodes without a database" "" qexcli addsystem -n ""
if [[ -e $HOME/.local/share/qex/server.db ]]; then
  echo "FAIL completing created the default database"
  failed=1
fi

db=$scratch/server.db
qexsrv --db "$db" reset --yes >/dev/null 2>&1 || { echo "FAIL cannot seed $db"; exit 1; }
other=$scratch/other.db
qexsrv --db "$other" reset --yes >/dev/null 2>&1
qexsrv --db "$other" user grant someone-else >/dev/null 2>&1
user=$(id -un)

export QEX_SERVER_DB=$db
offers "commands" "addsystem help listsystems login logout removesystem sessions showconfig status use" qexcli ""
offers "commands to ask help for" "addsystem listsystems login logout removesystem sessions showconfig status use" \
  qexcli help ""
offers "options of another command" "--yes" qexcli removesystem -n node1 --y
offers "nodes for another command" "node3" qexcli showconfig -n node3
offers "host options from --help" "--max-round-trips --messages" qexcli --m
offers "host option after a value" "--show-request --show-request-clear-secrets" qexcli --db "$db" --sh
offers "choices of a host option" "json text" qexcli --output ""
offers "trace levels" "detail" qexcli --trace d
offers "command options of its help" "--node --nodes-from" qexcli addsystem -p a=b --no
# The server keeps its write-ahead log files beside the database.
offers "a file for the list of nodes" "$scratch/server.db $scratch/server.db-shm $scratch/server.db-wal" \
  qexcli addsystem --nodes-from "$scratch/serv"
offers "option of a list" "--parallel --property --property-file" qexcli addsystem --nodes-from f --p
offers "counts of --parallel" "1 16" qexcli addsystem --nodes-from f --parallel 1
offers "no help asked of a command from a library" "" qexcli --library /x/l.so other --
offers "node names" "node1 node2 node3" qexcli addsystem -t ab -n ""
offers "node name prefix" "node2" qexcli --trace off addsystem --node node2
offers "product types of the depot" "ab rk ud za zm" qexcli addsystem -n node1 -t ""
offers "product type prefix" "za zm" qexcli addsystem -n node1 --type z

mkdir -p "$HOME/.config/qex" && chmod 700 "$HOME/.config" "$HOME/.config/qex"
cat >"$HOME/.config/qex/session.json" <<'JSON'
{"version": 2, "target": "https://b.example:2", "sessions": [
 {"server": "https://a.example:1", "user": "u", "token": "t", "expires": 1, "caFile": "", "rights": []},
 {"server": "https://b.example:2", "user": "u", "token": "t", "expires": 1, "caFile": "", "rights": []}]}
JSON
chmod 600 "$HOME/.config/qex/session.json"
offers "servers to use" "embedded https://a.example:1 https://b.example:2" qexcli use ""
offers "servers to log out of" "https://b.example:2" qexcli logout https://b
offers "options of logout" "--all" qexcli logout --a
rm -f "$HOME/.config/qex/session.json"

offers "server subcommands" "audit backup fault import key list node reset seed serve user where" qexsrv ""
offers "options of the network service" "--tls-cert --tls-key --tls-timeout" qexsrv serve --listen 127.0.0.1:0 --tls
offers "server options" "--db --help --output --version" qexsrv --
offers "server options after a subcommand" "--db --help --output" qexsrv list agents --
offers "listings" "agents configs depot faults nodes users" qexsrv --db "$db" list ""
offers "nothing after the listing" "" qexsrv list nodes ""
offers "choices of a program option after a subcommand" "json" qexsrv list --output j
offers "choices of a program option" "json text" qexsrv --output ""
offers "fault options" "--times --type" qexsrv fault add --node node1 --t
offers "users of the database in use" "$user" qexsrv user revoke ""
offers "users of the database named by --db" "$(printf '%s\n' "$user" someone-else | sort | tr '\n' ' ' | sed 's/ $//')" \
  qexsrv --db "$other" user grant ""

[[ $failed == 0 ]] && echo "completion offers what each case expects"
exit "$failed"
