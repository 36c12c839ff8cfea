#!/usr/bin/env bash
# Builds the project and runs every test: the suite as built, then the whole
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then a
# whole conversation under valgrind, then the allocation-failure run, the
# static checks and a short run of each fuzz target.  --quick runs only the
# first pass, the install check and the benchmarks' short run.
# QEX_INSTALL_DEB=1 also builds, installs and removes the Debian package (it
# changes the machine: CI sets it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${QEX_JOBS:-$(nproc 2>/dev/null || echo 2)}
quick=0
[ "${1:-}" = "--quick" ] && quick=1

# run_suite BUILD LEFT-OUT CMAKE-ARGS...: LEFT-OUT is a ctest label pattern.
run_suite() {
  local build=$1 leftOut=$2; shift 2
  cmake -S "$root" -B "$build" "$@" >/dev/null
  cmake --build "$build" -j"$jobs"
  ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 -LE "$leftOut"
}

echo "== build and test"
# The allocation-failure run has a step of its own below.
run_suite "$root/build" allocfail -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== install, relocate, build the example against it"
if [ "${QEX_INSTALL_DEB:-0}" = 1 ]; then
  bash "$root/scripts/install-check.sh" "$root/build" --deb
else
  bash "$root/scripts/install-check.sh" "$root/build"
fi

# Under a second: they only have to keep working, no figure is checked.
echo "== benchmarks, each once in a short mode"
bash "$root/scripts/bench.sh" --smoke "$root/build"
[ "$quick" = 1 ] && exit 0

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The whole-run tests go through the network service once, in the first pass;
# here the network's own tests and the plain whole runs cover that code.
run_suite "$root/build-sanitize" 'allocfail|tls' -DCMAKE_BUILD_TYPE=Debug -DQEX_SANITIZE=ON -DQEX_BUILD_BENCH=OFF \
  -DQEX_ALLOC_FAIL=ON
unset ASAN_OPTIONS UBSAN_OPTIONS

echo "== a whole conversation under valgrind"
bash "$root/scripts/valgrind-run.sh" "$root/build"

bash "$root/scripts/alloc-fail.sh"

echo "== static checks"
bash "$root/scripts/static-check.sh"

bash "$root/scripts/fuzz-smoke.sh"
