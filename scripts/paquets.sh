#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

paquets=(
  g++ cmake ninja-build pkg-config clang
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libplist-dev libsystemd-dev libcurl4-openssl-dev libgtkmm-4.0-dev
  openssh-client openssh-server gnupg gpg-agent socat strace util-linux procps
  xvfb xauth dbus xdotool imagemagick at-spi2-core libglib2.0-bin desktop-file-utils
  squashfs-tools squashfuse fuse3
  python3
)

manquants=()
for p in "${paquets[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || manquants+=("$p")
done
if ((${#manquants[@]})); then
  echo "installing: ${manquants[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # With their recommended packages, as on the machines the suite was run on.
  apt-get install -y -qq "${manquants[@]}" >/dev/null
fi
