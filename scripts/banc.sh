#!/usr/bin/env bash
# The relay benchmark: an OpenSSH ssh-agent reached directly, through socat
# and through the relay, side by side, with ratios, the service's resident
# memory and the targets. Builds a Release build in build-banc, runs
# everything as a throwaway user in private mount and PID namespaces, and
# removes whatever it made.
# Usage: scripts/banc.sh [seconds per scenario and path, default 3] [rounds, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
secondes=${1:-3}
tours=${2:-3}
uid=43230

bash scripts/paquets.sh
# Warnings stop the test builds; a measurement goes on without them.
cmake -S . -B build-banc -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_WERROR=OFF >/dev/null
ninja -C build-banc -j"$(nproc)" orvane_agent orvane_banc >/dev/null

installe=$(mktemp -d /opt/orvane-banc-XXXXXX)
travail=$(mktemp -d /tmp/orvane-banc-XXXXXX)
trap 'rm -rf "$installe" "$travail"' EXIT
# The relay serves only a client whose executable and every folder above it
# belong to root and nobody else may write.
chmod 755 "$installe" "$travail"
cp -a build-banc/OrvaneBanc.app "$installe/"
chown -R root:root "$installe"
home=$travail/home
mkdir -p "$home"
chown "$uid:$uid" "$home"
{ awk -F: -v u="$uid" '$3 != u' /etc/passwd; echo "orvane-banc:x:$uid:$uid::$home:/bin/sh"; } >"$travail/passwd"

echo "machine: $(nproc) cores; $(uptime)"
service="$PWD/build-banc/Orvane Agent.app/Contents/MacOS/Orvane Agent"
banc="$installe/OrvaneBanc.app/Contents/MacOS/OrvaneBanc"
# The user exists only inside the mount namespace; every process of the run
# ends with the PID namespace when the load generator exits.
unshare --mount --pid --fork --kill-child --mount-proc --propagation private sh -c '
  mount --bind "$1" /etc/passwd
  if [ -d /run/systemd/journal ]; then mount -t tmpfs -o size=64k tmpfs /run/systemd/journal; fi
  exec setpriv --reuid="$2" --regid="$2" --clear-groups env -i HOME="$3" PATH=/usr/bin:/bin "$4" mesurer "$5" "$6" "$7"
' sh "$travail/passwd" "$uid" "$home" "$banc" "$service" "$secondes" "$tours"

echo
echo "== code signatures: a signed 20 MB executable, checked the first time and again"
ninja -C build-banc -j"$(nproc)" signature_bench >/dev/null
build-banc/bench/signature_bench

echo
echo "== the window's main loop: longest silence while it copies a 50 MB bundle into /Applications and while the relay never answers (target under 100 ms)"
ninja -C build-banc -j"$(nproc)" fenetre_tests fenetre_logique_tests orvane-lanceur >/dev/null
# The real window under Xvfb, heard from outside with _NET_WM_PING; the
# figures are the tests' own lines.
build-banc/tests/ui/fenetre_tests --gtest_filter='Reactivite.*' | grep -E '^\[ (figure|  FAILED)' || true
build-banc/tests/ui/fenetre_logique_tests --gtest_filter='Sonde.ReponsesDuService' | grep -E '^\[ (figure|  FAILED)' || true
