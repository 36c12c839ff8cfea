#!/usr/bin/env bash
# Runs a deploy and a reconfiguration through the real host under valgrind
# on a scratch server, then a listing, a reading and a removal; fails on any
# memory error or leak.
set -euo pipefail
build=${1:?build directory}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A session file of its own: the runs go to the embedded server.
export QEX_SERVER_DB="$scratch/server.db" QEX_KEYSTORE="$scratch/keys" XDG_CONFIG_HOME="$scratch/config"
run() {
  local pass=$1; shift
  valgrind --quiet --suppressions="$(dirname "$0")/valgrind.supp" --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99 \
    "$build/bin/qexcli" "$@" \
    >"$scratch/$pass.out" 2>&1 || { cat "$scratch/$pass.out"; echo "valgrind: $pass failed"; exit 1; }
}
for pass in deploy reconfigure; do
  run "$pass" addsystem -n node1 -t ab -p sect.key=val db.password=secret
done
run list listsystems -n node1
run show showconfig -n node1 -t ab --reveal
run remove removesystem -n node1 -t ab --yes
echo "valgrind: deploy, reconfiguration, listing, reading and removal ran clean"
