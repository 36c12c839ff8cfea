#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over every source of the
# tree that the build compiles, in parallel, with the build's
# compile_commands.json; fails on any finding.
#
#   QEX_TIDY_BUILD_DIR  build directory to configure and read (default build-tidy/)
#   QEX_JOBS            files checked at once (default: the cores, at most 8)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QEX_TIDY_BUILD_DIR:-$root/build-tidy}
cores=$(nproc 2>/dev/null || echo 2)
jobs=${QEX_JOBS:-$(( cores < 8 ? cores : 8 ))}
tidy=${CLANG_TIDY:-clang-tidy-14}

# Configuring alone writes compile_commands.json; only the generated build
# information source has to exist before the check.
cmake -S "$root" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_BUILD_TYPE=Debug \
  -DQEX_ALLOC_FAIL=ON >/dev/null
cmake --build "$build" --target addsystem -j"$jobs" >/dev/null

sources=$(cd "$root" && git ls-files -- 'common/*.cpp' 'qex/*.cpp' 'platform/*.cpp' 'output/*.cpp' 'server/*.cpp' 'host/*.cpp' \
  'tests/*.cpp' 'bench/*.cpp' | grep -v -e '^tests/alloc/allocfail.cpp$' -e '^tests/layering/fixture-')
# allocfail.cpp replaces the C library's allocator and keeps its own names
# for the parameters, which the declaration checks would otherwise flag.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cd "$root"
printf '%s\n' $sources |
  xargs -P "$jobs" -n 4 "$tidy" -p "$build" --quiet >"$log" 2>/dev/null || true
findings=$(grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error):' "$log" | sort -u || true)
if [ -n "$findings" ]; then
  echo "$findings"
  echo "static check: $(echo "$findings" | wc -l) finding(s)"
  exit 1
fi
echo "static check: clang-tidy found nothing in $(echo $sources | wc -w) files"
