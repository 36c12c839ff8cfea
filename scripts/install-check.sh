#!/usr/bin/env bash
# Checks the project as a user gets it: stages an install with DESTDIR,
# moves it elsewhere and runs it with the build tree out of the way, builds
# the example command library against it both ways (CMake package and
# pkg-config) and runs it through the installed host.  With --deb it also
# builds the Debian package, installs it with apt-get, runs qexcli from PATH,
# checks what it sets up for the service (unit, settings, system user, state
# directory; no running systemd needed), installs it again and purges it
# (this changes the machine: CI only).
#   install-check.sh BUILD_DIR [--deb]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
deb=0
[ "${2:-}" = "--deb" ] && deb=1
readonly PACKAGE=qexaddsystem
readonly LOCK_SECONDS=300
readonly SERVICE_USER=qexsrv
readonly SERVICE_UNIT=/usr/lib/systemd/system/qexsrv.service
readonly SERVICE_SETTINGS=/etc/default/qexsrv
readonly STATE_DIR=/var/lib/qexsrv
readonly LAST_SYSTEM_UID=999
readonly EXIT_FOREIGN_OWNER=77

scratch=$(mktemp -d)
away=""
debInstalled=0
cleanup() {
  if [ -n "$away" ] && [ -d "$away" ]; then mv "$away" "$build"; fi
  if [ "$debInstalled" = 1 ]; then apt-get purge -y "$PACKAGE" >/dev/null 2>&1 || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() { echo "install-check: $*" >&2; exit 1; }
step() { echo "install-check: $*"; }

# expect_in TEXT NEEDLE WHAT: fails unless NEEDLE is in TEXT.
expect_in() {
  case $1 in *"$2"*) ;; *) printf '%s\n' "$1" >&2; fail "$3" ;; esac
}

# run_addsystem QEXCLI DIR: a deploy with a fresh server database and key
# store in DIR, from the root directory, with no catalogue setting.
run_addsystem() {
  local out
  out=$(cd / && env -u QEX_MSG_DIR -u QEX_CLI_LIBRARY QEX_SERVER_DB="$2/server.db" \
        QEX_KEYSTORE="$2/keys" XDG_CONFIG_HOME="$2/config" "$1" addsystem -n node1 -t ab -p sect.key=val 2>&1) ||
    { printf '%s\n' "$out" >&2; fail "$1 addsystem failed"; }
  expect_in "$out" "QEXA006I The managed system of product type ab was added" \
    "$1 did not show the catalogue's text"
}

# run_listsystems QEXCLI DIR: a sibling command the host loads by its name
# from beside itself lists the agent of the deploy above.
run_listsystems() {
  local out
  out=$(cd / && env -u QEX_MSG_DIR -u QEX_CLI_LIBRARY QEX_SERVER_DB="$2/server.db" \
        QEX_KEYSTORE="$2/keys" XDG_CONFIG_HOME="$2/config" "$1" listsystems -n node1 2>&1) ||
    { printf '%s\n' "$out" >&2; fail "$1 listsystems failed"; }
  expect_in "$out" "node1:AB" "$1 listsystems did not list the deployed agent"
}

# run_example QEXCLI LIBRARY DIR: the example lists node1's systems, the
# agent of the deploy above among them.
run_example() {
  local out
  out=$(cd / && QEX_SERVER_DB="$3/server.db" QEX_KEYSTORE="$3/keys" XDG_CONFIG_HOME="$3/config" \
        "$1" --library "$2" nodesystems -n node1 2>&1) ||
    { printf '%s\n' "$out" >&2; fail "the example failed through $1"; }
  expect_in "$out" "node1:AB" "the example did not list the deployed agent"
}

# build_example PREFIX DIR [cmake args...]: the example built outside the tree.
build_example() {
  local prefix=$1 dir=$2
  shift 2
  cmake -S "$root/examples/sibling-command" -B "$dir" "$@" >"$dir.log" 2>&1 &&
    cmake --build "$dir" >>"$dir.log" 2>&1 || { cat "$dir.log" >&2; fail "building the example in $dir"; }
  [ -f "$dir/libnodesystems.so" ] || fail "the example built no library in $dir"
}

step "staging the install"
DESTDIR="$scratch/stage" cmake --install "$build" --prefix /usr >"$scratch/install.log" ||
  { cat "$scratch/install.log" >&2; fail "cmake --install"; }
prefix=$scratch/moved/opt/qex
mkdir -p "$(dirname "$prefix")"
mv "$scratch/stage/usr" "$prefix"
for f in bin/qexcli bin/qexsrv bin/qexkey lib/libaddsystem.so.1 lib/libaddsystem.so.1.0.0 \
         lib/libaddsystem.so lib/liblistsystems.so lib/libqexnetclient.so \
         include/qex/qexcliapi.h include/qex/qexclirunreport.h include/qex/qexarryi \
         include/qex/agt_cfg/qexstring.h include/qex/qexclihost.h \
         share/qex/messages/tovaddsystemErr.xml share/man/man1/qexcli.1 \
         share/bash-completion/completions/qexcli lib/pkgconfig/$PACKAGE.pc \
         share/qex/output.schema.json share/doc/qexaddsystem/CHANGELOG.md \
         lib/cmake/QexAddsystem/QexAddsystemConfig.cmake; do
  [ -e "$prefix/$f" ] || fail "the install has no $f"
done
# Outside code gets the command library's exported interface, not its internals.
for header in "$root"/qex/cli/*.h; do
  name=${header##*/}
  case $name in qexcliapi.h | qexclirunreport.h) continue ;; esac
  [ ! -e "$prefix/include/qex/$name" ] || fail "the install has the internal header $name"
done
# No run path and no package file may point back into the source or build
# tree (debug information may name the sources: it is not looked up).
for f in "$prefix"/bin/* "$prefix"/lib/*.so.*.* "$prefix"/lib/lib{listsystems,showconfig,removesystem,qexnetclient}.so; do
  paths=$(readelf -d "$f" | grep -E 'RUNPATH|RPATH' || true)
  case $paths in *'$ORIGIN'*) ;; *) fail "$f has no \$ORIGIN run path: $paths" ;; esac
  case $paths in *"$root"*) fail "$f has a run path into $root: $paths" ;; esac
done
if grep -rlF -- "$root" "$prefix/lib/pkgconfig" "$prefix/lib/cmake" >"$scratch/refs"; then
  cat "$scratch/refs" >&2
  fail "package files name $root"
fi

step "running from a moved install with the build tree out of the way"
away=$build.install-check-away
mv "$build" "$away"
for program in qexcli qexsrv qexkey; do
  out=$(cd / && "$prefix/bin/$program" --version 2>&1) || fail "$program --version failed"
  expect_in "$out" "$program 1." "$program --version shows no version"
  expect_in "$out" "command library addsystem: level" "$program --version shows no build information"
done
run_addsystem "$prefix/bin/qexcli" "$scratch/run"
run_listsystems "$prefix/bin/qexcli" "$scratch/run"
# A network run loads the network module from the install: with nothing
# listening it fails to connect, which it can only say once loaded.
out=$(cd / && printf 'password1\n' | XDG_CONFIG_HOME="$scratch/run/config" \
      "$prefix/bin/qexcli" --server http://127.0.0.1:9 --user nobody --password-stdin \
      --connect-timeout 1 listsystems -n node1 2>&1) && fail "a network run to a closed port succeeded"
expect_in "$out" "no server answers at http://127.0.0.1:9" "the installed host could not use its network module: $out"

# check_service: what the package sets up for the service, without a
# running systemd (a container has none): the unit naming the installed
# program, the settings file as a conffile, the system user and the state
# directory it owns; admin commands as that user work, as root they are
# refused.
check_service() {
  local line uid shell out rc
  [ -f "$SERVICE_UNIT" ] || fail "the package installed no $SERVICE_UNIT"
  grep -qx "ExecStart=/usr/bin/qexsrv serve .*" "$SERVICE_UNIT" ||
    fail "$SERVICE_UNIT does not run /usr/bin/qexsrv serve"
  grep -qx "EnvironmentFile=$SERVICE_SETTINGS" "$SERVICE_UNIT" ||
    fail "$SERVICE_UNIT does not read $SERVICE_SETTINGS"
  [ -f "$SERVICE_SETTINGS" ] || fail "the package installed no $SERVICE_SETTINGS"
  dpkg-query -W -f='${Conffiles}' "$PACKAGE" | grep -q " $SERVICE_SETTINGS " ||
    fail "$SERVICE_SETTINGS is not a conffile of $PACKAGE"
  line=$(getent passwd "$SERVICE_USER") || fail "the package created no user $SERVICE_USER"
  uid=$(cut -d: -f3 <<<"$line")
  shell=$(cut -d: -f7 <<<"$line")
  [ "$uid" -le "$LAST_SYSTEM_UID" ] || fail "$SERVICE_USER is no system user (uid $uid)"
  [ "$shell" = /usr/sbin/nologin ] || fail "$SERVICE_USER has the login shell $shell"
  [ "$(stat -c '%U %a' "$STATE_DIR")" = "$SERVICE_USER 700" ] ||
    fail "$STATE_DIR is not the service user's alone: $(stat -c '%U %a' "$STATE_DIR")"
  # The state as the unit names it, through runuser as documented.
  out=$(cd / && QEX_SERVER_DB=$STATE_DIR/server.db QEX_KEYSTORE=$STATE_DIR/keys \
        runuser -u "$SERVICE_USER" -- qexsrv list users 2>&1) ||
    { printf '%s\n' "$out" >&2; fail "qexsrv list users as $SERVICE_USER failed"; }
  [ "$(stat -c %U "$STATE_DIR/server.db")" = "$SERVICE_USER" ] ||
    fail "the database made through runuser is not $SERVICE_USER's"
  set +e
  out=$(cd / && QEX_SERVER_DB=$STATE_DIR/server.db qexsrv list users 2>&1)
  rc=$?
  set -e
  [ "$rc" = "$EXIT_FOREIGN_OWNER" ] || { printf '%s\n' "$out" >&2; fail "root's qexsrv on $STATE_DIR exited $rc"; }
  expect_in "$out" "runuser -u $SERVICE_USER -- qexsrv list users" "root's refusal names no runuser command"
}

step "building the example against the moved install (CMake package, then pkg-config)"
build_example "$prefix" "$scratch/example-cmake" -DCMAKE_PREFIX_PATH="$prefix"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig build_example "$prefix" "$scratch/example-pc" \
  -DNODESYSTEMS_USE_PKGCONFIG=ON
run_example "$prefix/bin/qexcli" "$scratch/example-cmake/libnodesystems.so" "$scratch/run"
run_example "$prefix/bin/qexcli" "$scratch/example-pc/libnodesystems.so" "$scratch/run"
mv "$away" "$build"
away=""

[ "$deb" = 1 ] || { step "passed (the Debian package was not tried)"; exit 0; }

step "building the Debian package"
(cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; fail "cpack"; }
package=$(ls "$build"/${PACKAGE}_*.deb)
# dpkg-shlibdeps ran: every program needs the C library.
depends=$(dpkg-deb --field "$package" Depends)
grep -q "libc6 (>=" <<<"$depends" || fail "the package states no dependencies"
# The XML parser is expat; nothing of the library it replaced is needed.
grep -q "libexpat1 (>=" <<<"$depends" || fail "the package does not depend on expat: $depends"
if grep -q "libxml2" <<<"$depends"; then fail "the package depends on libxml2: $depends"; fi
# Listed once: grep -q would stop reading early, and the listing's broken
# pipe would fail the check under pipefail.
contents=$(dpkg-deb --contents "$package")
for f in ./usr/share/doc/qexaddsystem/CHANGELOG.md ./usr/share/qex/output.schema.json; do
  grep -qF " $f" <<<"$contents" || fail "the package has no $f"
done
if dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q ' installed$'; then
  fail "$PACKAGE is installed already; remove it first"
fi

step "installing $package"
debInstalled=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -o DPkg::Lock::Timeout=$LOCK_SECONDS "$package" >"$scratch/apt.log" 2>&1 ||
  { cat "$scratch/apt.log" >&2; fail "apt-get install"; }
installed=$(command -v qexcli) || fail "qexcli is not on PATH after installing"
[ "$installed" = /usr/bin/qexcli ] || fail "qexcli on PATH is $installed, not the package's"
run_addsystem "$installed" "$scratch/deb-run"
run_listsystems "$installed" "$scratch/deb-run"
build_example /usr "$scratch/example-deb"
run_example "$installed" "$scratch/example-deb/libnodesystems.so" "$scratch/deb-run"
step "checking the service's unit, user and state directory"
check_service
uid=$(id -u "$SERVICE_USER")
step "installing $package again"
DEBIAN_FRONTEND=noninteractive apt-get install -y --reinstall -o DPkg::Lock::Timeout=$LOCK_SECONDS "$package" >"$scratch/apt.log" 2>&1 ||
  { cat "$scratch/apt.log" >&2; fail "apt-get install --reinstall"; }
[ "$(id -u "$SERVICE_USER")" = "$uid" ] || fail "installing again changed the service user"
[ -f "$STATE_DIR/server.db" ] || fail "installing again lost the service's database"

step "removing $PACKAGE"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -o DPkg::Lock::Timeout=$LOCK_SECONDS "$PACKAGE" >"$scratch/apt.log" 2>&1 ||
  { cat "$scratch/apt.log" >&2; fail "apt-get purge"; }
[ ! -e /usr/bin/qexcli ] && [ ! -e /usr/lib/libaddsystem.so.1 ] || fail "removing left files behind"
for f in "$SERVICE_UNIT" "$SERVICE_SETTINGS" "$STATE_DIR"; do
  [ ! -e "$f" ] || fail "the purge left $f behind"
done
# Kept on purge, as Debian does with system users: see docs/server.md.
getent passwd "$SERVICE_USER" >/dev/null || fail "the purge removed the user $SERVICE_USER"
debInstalled=0
! dpkg-query -W "$PACKAGE" >/dev/null 2>&1 || fail "dpkg still knows $PACKAGE after the purge"
step "passed, with the Debian package"
