#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev
  libsodium-dev libexpat1-dev libsqlite3-dev libcli11-dev
  nlohmann-json3-dev libcpp-httplib-dev libboost-dev libssl-dev libbenchmark-dev
  valgrind gcovr clang clang-tidy clang-format libclang-rt-14-dev
  curl openssl sqlite3 man-db bash-completion dpkg-dev file systemd
  python3 python3-jsonschema python3-prometheus-client
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
