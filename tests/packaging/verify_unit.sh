#!/usr/bin/env bash
# Checks the systemd unit as the Debian package installs it: stages the
# install under the package's prefix in a scratch root, gives that root the
# host's own units (the targets ours orders itself after) and kill, and has
# systemd-analyze verify the unit there, so that the programs it runs must
# exist in the staged tree.  Any word from systemd-analyze fails the test:
# it reports unknown or malformed settings as warnings only.
#   verify_unit.sh BUILD_DIR
set -euo pipefail
build=${1:?build directory}
readonly PREFIX=/usr
readonly UNIT=$PREFIX/lib/systemd/system/qexsrv.service
readonly HOST_UNITS=/lib/systemd/system

fail() { echo "verify_unit: $*" >&2; exit 1; }

command -v systemd-analyze >/dev/null ||
  fail "systemd-analyze is missing: install the Debian package systemd (scripts/install-deps.sh)"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix "$PREFIX" >"$root.log" 2>&1 ||
  { cat "$root.log" >&2; rm -f "$root.log"; fail "cmake --install"; }
rm -f "$root.log"
[ -f "$root$UNIT" ] || fail "the install has no $UNIT"

# The unit must run the installed program and read a settings file the
# package installs, which sets every variable the command line uses.
unitValue() { sed -n "s/^$1=//p" "$root$UNIT"; }
execStart=$(unitValue ExecStart)
program=${execStart%% *}
[ "$program" = "$PREFIX/bin/qexsrv" ] || fail "ExecStart runs $program, not $PREFIX/bin/qexsrv"
settings=$(unitValue EnvironmentFile)
[ -n "$settings" ] || fail "the unit reads no settings file"
[ -f "$root$settings" ] || fail "the unit reads $settings, which the install does not hold"
for name in $(grep -o '\$[{]\?[A-Z_]*' <<<"$execStart" | tr -d '${'); do
  grep -q "^$name=" "$root$settings" || fail "ExecStart uses \$$name, which $settings does not set"
done

[ -d "$HOST_UNITS" ] || fail "no $HOST_UNITS on this machine to verify against"
cp -an "$HOST_UNITS/." "$root$PREFIX/lib/systemd/system/"
mkdir -p "$root/bin"
cp /bin/kill "$root/bin/kill"

set +e
out=$(MANPATH=$root$PREFIX/share/man systemd-analyze verify --root="$root" "$UNIT" 2>&1)
rc=$?
set -e
[ "$rc" = 0 ] || { printf '%s\n' "$out" >&2; fail "systemd-analyze verify exited with $rc"; }
[ -z "$out" ] || { printf '%s\n' "$out" >&2; fail "systemd-analyze verify warned"; }
echo "verify_unit: $UNIT verified (runs $program, settings in $settings)"
