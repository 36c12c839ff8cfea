#!/usr/bin/env bash
# Runs a deploy and a reconfiguration through the real host under valgrind
# on a scratch server; fails on any memory error or leak.
set -euo pipefail
build=${1:?build directory}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export QEX_SERVER_DB="$scratch/server.db" QEX_KEYSTORE="$scratch/keys"
for pass in deploy reconfigure; do
  valgrind --quiet --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99 \
    "$build/bin/qexcli" addsystem -n node1 -t ab -p sect.key=val db.password=secret \
    >"$scratch/$pass.out" 2>&1 || { cat "$scratch/$pass.out"; echo "valgrind: $pass failed"; exit 1; }
done
echo "valgrind: deploy and reconfiguration ran clean"
