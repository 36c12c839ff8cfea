#!/usr/bin/env bash
# wrapper_rebuild_test.sh - the ./qexcli wrapper builds when, and only
# when, something in the tree changed since its last good build, and says
# so: a line on standard error, and the build's progress on a terminal.
#
# Runs a copy of the wrapper in a small scratch tree with a stand-in cmake
# first on PATH that records each call, prints a progress line and makes
# the outputs a run needs.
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
    qexcli|qexsrv|qexkey) printf '#!/bin/sh\necho ran "$@"\n' >"$build/bin/$target"
                          chmod +x "$build/bin/$target" ;;
    *) touch "$build/lib/lib$target.so" ;;
  esac
  [[ "$target" == --target ]] || echo "[100%] Built target $target"
done
FAKE
chmod +x "$scratch/fakebin/cmake"
export PATH="$scratch/fakebin:$PATH" QEX_TEST_CALLS="$calls" QEX_TEST_FAIL="$scratch/fail"
unset QEX_BUILD_DIR

failures=0
# building DIR: the line a build starts with.
building() { echo "qexcli: building into $1 (the first build takes about a minute)"; }
# run NAME EXPECTED-BUILDS [SHOWN-DIR]: one wrapper run, then the number of
# builds it made.  Off a terminal a build says only that it builds (into
# SHOWN-DIR, ./build by default), and a run without one says nothing.
run() {
  local name=$1 expected=$2 shown=${3:-./build} before after out err want=""
  before=$(grep -c -- '--build' "$calls" || true)
  out=$("$tree/qexcli" addsystem -n x 2>"$scratch/err")
  err=$(<"$scratch/err")
  after=$(grep -c -- '--build' "$calls" || true)
  if [[ "$out" != "ran addsystem -n x" ]]; then
    echo "FAIL $name: the host did not run with the arguments: [$out]"; failures=$((failures + 1))
  fi
  [[ $expected -eq 0 ]] || want=$(building "$shown")
  if [[ "$err" != "$want" ]]; then
    echo "FAIL $name: standard error [$err], expected [$want]"; failures=$((failures + 1))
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
rm "$tree/build/bin/qexkey"
run "a missing key command builds" 1
grep -q -- '--target .*qexkey' "$calls" || { echo "FAIL qexkey is not a target"; failures=$((failures + 1)); }

# Another build directory is named as it was given.
other="$scratch/other-build"
QEX_BUILD_DIR="$other" run "another build directory builds and is named" 1 "$other"
QEX_BUILD_DIR="$other" run "and then does not" 0

# on_terminal COMMAND...: its standard output and error through a terminal,
# without the terminal's carriage returns; bounded in time.
on_terminal() {
  local words
  printf -v words '%q ' "$@"
  timeout 60 script -qec "$words" /dev/null </dev/null | tr -d '\r'
}
tick; echo 'int t();' >>"$tree/qex/cli/c.cpp"
shown=$(on_terminal "$tree/qexcli" addsystem -n x)
if [[ "$(head -1 <<<"$shown")" != "$(building ./build)" || "$shown" != *"Built target qexkey"* ||
      "$shown" != *"ran addsystem -n x" ]]; then
  echo "FAIL on a terminal a build says so first, then shows its progress: [$shown]"
  failures=$((failures + 1))
else
  echo "ok   on a terminal a build says so first, then shows its progress"
fi
shown=$(on_terminal "$tree/qexcli" addsystem -n x)
if [[ "$shown" != "ran addsystem -n x" ]]; then
  echo "FAIL on a terminal a run without a build says nothing of one: [$shown]"
  failures=$((failures + 1))
else
  echo "ok   on a terminal a run without a build says nothing of one"
fi

tick; touch "$scratch/fail"; echo 'int broken' >>"$tree/qex/cli/c.cpp"
set +e
out=$("$tree/qexcli" addsystem 2>&1)
rc=$?
set -e
if [[ $rc -ne 78 || "$out" != "$(building ./build)"*"compile error"* ]]; then
  echo "FAIL a failed build: exit $rc, output [$out]"; failures=$((failures + 1))
else
  echo "ok   a failed build exits 78 with its log"
fi
rm "$scratch/fail"
run "after a failed build the next run builds again" 1

exit $((failures > 0))
