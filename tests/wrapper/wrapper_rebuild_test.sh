#!/usr/bin/env bash
# wrapper_rebuild_test.sh - the ./qexcli wrapper builds when, and only
# when, something in the tree changed since its last good build.
#
# Runs a copy of the wrapper in a small scratch tree with a stand-in cmake
# first on PATH that records each call and makes the outputs a run needs.
set -euo pipefail
wrapper="$1"
scratch=$(mktemp -d /tmp/qexcli-wrapper-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

tree="$scratch/tree"
mkdir -p "$tree/qex/cli" "$tree/platform/hostsvc/messages" "$tree/.git" "$scratch/fakebin"
cp "$wrapper" "$tree/qexcli"
chmod +x "$tree/qexcli"
echo 'project(x)' >"$tree/CMakeLists.txt"
echo 'int f();' >"$tree/qex/cli/a.cpp"
echo '<m/>' >"$tree/platform/hostsvc/messages/cat.xml"
calls="$scratch/calls"
: >"$calls"

cat >"$scratch/fakebin/cmake" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$QEX_TEST_CALLS"
if [[ "$1" == "-S" ]]; then mkdir -p "$4" && touch "$4/CMakeCache.txt"; exit 0; fi
build="$2"
[[ -f "$QEX_TEST_FAIL" ]] && { echo "compile error" ; exit 1; }
mkdir -p "$build/bin" "$build/lib"
shift 3
for target in "$@"; do
  case "$target" in
    --target) ;;
    qexcli|qexsrv) printf '#!/bin/sh\necho ran "$@"\n' >"$build/bin/$target"
                   chmod +x "$build/bin/$target" ;;
    *) touch "$build/lib/lib$target.so" ;;
  esac
done
FAKE
chmod +x "$scratch/fakebin/cmake"
export PATH="$scratch/fakebin:$PATH" QEX_TEST_CALLS="$calls" QEX_TEST_FAIL="$scratch/fail"
unset QEX_BUILD_DIR

failures=0
# run NAME EXPECTED-BUILDS: one wrapper run, then the number of builds it made.
run() {
  local name=$1 expected=$2 before after out
  before=$(grep -c -- '--build' "$calls" || true)
  out=$("$tree/qexcli" addsystem -n x)
  after=$(grep -c -- '--build' "$calls" || true)
  if [[ "$out" != "ran addsystem -n x" ]]; then
    echo "FAIL $name: the host did not run with the arguments: [$out]"; failures=$((failures + 1))
  fi
  if [[ $((after - before)) -ne $expected ]]; then
    echo "FAIL $name: $((after - before)) builds, expected $expected"; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
# Timestamps are kept in coarse ticks: let one pass between a build and an edit.
tick() { sleep 0.05; }

run "first run configures and builds" 1
grep -q -- '^-S ' "$calls" || { echo "FAIL first run did not configure"; failures=$((failures + 1)); }
run "nothing changed: no build" 0
tick; echo 'int g();' >>"$tree/qex/cli/a.cpp"
run "an edited source builds" 1
run "and only once" 0
tick; echo '# more' >>"$tree/CMakeLists.txt"
run "an edited CMakeLists builds" 1
tick; echo '<n/>' >>"$tree/platform/hostsvc/messages/cat.xml"
run "an edited catalogue builds" 1
tick; echo 'int h();' >"$tree/qex/cli/b.cpp"
run "a new source builds" 1
tick; rm "$tree/qex/cli/b.cpp"
run "a removed source builds" 1
tick; mv "$tree/qex/cli/a.cpp" "$tree/qex/cli/c.cpp"
run "a renamed source builds" 1
tick; touch "$tree/build/some-output" "$tree/.git/index"
run "changes in the build directory or .git do not" 0
rm "$tree/build/bin/qexsrv"
run "a missing program builds" 1
rm "$tree/build/lib/libaddsystem.so"
run "a missing command library builds" 1

tick; touch "$scratch/fail"; echo 'int broken' >>"$tree/qex/cli/c.cpp"
set +e
out=$("$tree/qexcli" addsystem 2>&1)
rc=$?
set -e
if [[ $rc -ne 78 || "$out" != *"compile error"* ]]; then
  echo "FAIL a failed build: exit $rc, output [$out]"; failures=$((failures + 1))
else
  echo "ok   a failed build exits 78 with its log"
fi
rm "$scratch/fail"
run "after a failed build the next run builds again" 1

exit $((failures > 0))
