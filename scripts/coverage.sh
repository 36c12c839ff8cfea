#!/usr/bin/env bash
# Builds the suite with coverage counters into build-coverage/, runs it, and
# prints line and branch coverage of qex/cli, platform/ and server/, one line
# per folder, lines first (the allocation-failure test included).  Branches that only an exception or unreachable
# code could take are not counted.  Not part of CI: it rebuilds everything.
#
#   QEX_JOBS  build and test jobs (default: the cores, at most 8)
#   --html    also writes build-coverage/coverage/index.html
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-coverage
cores=$(nproc 2>/dev/null || echo 2)
jobs=${QEX_JOBS:-$(( cores < 8 ? cores : 8 ))}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="--coverage -fprofile-update=atomic" \
  -DCMAKE_CXX_FLAGS="--coverage -fprofile-update=atomic" \
  -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage \
  -DQEX_ALLOC_FAIL=ON >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
find "$build" -name '*.gcda' -delete
ctest --test-dir "$build" -j"$jobs" --timeout 300 >/dev/null || {
  echo "coverage: the suite failed; figures would mislead" >&2
  exit 1
}

summary=$build/coverage-summary.json
gcovr_options=(--root "$root" --object-directory "$build" --exclude-throw-branches
  --exclude-unreachable-branches --filter "$root/qex/cli/" --filter "$root/platform/"
  --filter "$root/server/" --exclude-directories "$build/CMakeFiles")
gcovr "${gcovr_options[@]}" --json-summary "$summary" >/dev/null
if [ "${1:-}" = "--html" ]; then
  mkdir -p "$build/coverage"
  gcovr "${gcovr_options[@]}" --html-details "$build/coverage/index.html" >/dev/null
fi

python3 - "$summary" <<'PY'
import json, sys
files = json.load(open(sys.argv[1]))["files"]
for folder in ("qex/cli", "platform", "server"):
    mine = [f for f in files if f["filename"].startswith(folder + "/")]
    lines = sum(f["line_total"] for f in mine)
    covered = sum(f["line_covered"] for f in mine)
    branches = sum(f["branch_total"] for f in mine)
    taken = sum(f["branch_covered"] for f in mine)
    pct = lambda a, b: 100.0 * a / b if b else 100.0
    print(f"{folder} lines {pct(covered, lines):.1f}% branches {pct(taken, branches):.1f}%")
PY
