#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demonstration need. Idempotent.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  clang llvm libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl
  libmbedtls-dev
  pcscd libpcsclite-dev vsmartcard-vpcd pcsc-tools
  libsqlite3-dev libcurl4-openssl-dev libjsoncpp-dev libtinyxml2-dev
  libboost1.81-dev libboost-json1.81-dev libboost-log1.81-dev libboost-thread1.81-dev
  libboost-filesystem1.81-dev xdotool binutils-mingw-w64-x86-64
  sqlite3 dpkg-dev file valgrind
  opensc p11-kit libp11-kit-dev python3-pykcs11 libengine-pkcs11-openssl python3-cryptography softhsm2 gnutls-bin
  libwxgtk3.2-dev xvfb xauth
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The shared lock file of the named objects that every user may open, as the package's tmpfiles entry
# makes it (packaging/tmpfiles/tokensuite.conf): made where it is missing, and root's file given the
# entry's mode (an earlier entry made it 0666).
if [ "$(id -u)" -eq 0 ] && [ -d /run/lock ]; then
  table=/run/lock/tokensuite.locks
  if [ ! -e "$table" ]; then
    (umask 0; : > "$table" && chmod 0622 "$table") || true
  elif [ -f "$table" ] && [ ! -L "$table" ] && [ "$(stat -c %u "$table")" -eq 0 ]; then
    chmod 0622 "$table" || true
  fi
fi

# pcscd is started by the tests themselves with a private reader folder, never as a system service.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet pcscd.socket 2>/dev/null; then
  systemctl stop pcscd.socket pcscd.service >/dev/null 2>&1 || true
fi
exit 0
