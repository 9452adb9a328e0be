#!/usr/bin/env bash
# Builds Orvane Agent and shows the relay at work between the signed client
# and a real OpenSSH agent: the key list and a signature pass, removing the
# keys is refused. Everything runs in a home folder of its own and is stopped
# and removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/paquets.sh
echo "== building"
bash scripts/construire.sh build >/dev/null

demo=$(mktemp -d /tmp/orvane-demo-XXXXXX)
# The client must lie in a root-owned folder that nobody else may write.
installe=$(mktemp -d /opt/orvane-demo-XXXXXX)
chmod 755 "$demo" "$installe"
nettoyer() { rm -rf "$demo" "$installe"; }
trap nettoyer EXIT
cp -a build/Orvane.app "$installe/"
# The demo's user database entry gives root this folder as home, inside a
# private mount namespace only: nothing of the real home is touched.
sed "s#^\(root:[^:]*:0:0:[^:]*:\)[^:]*:#\1$demo:#" /etc/passwd >"$demo/passwd"

unshare -m bash -c 'mount --make-rprivate / && mount --bind "$1/passwd" /etc/passwd &&
  { [ ! -d /run/systemd/journal ] || mount -t tmpfs tmpfs /run/systemd/journal; } &&
  exec bash scripts/demo-scene.sh "$@"' \
  demo "$demo" "$installe/Orvane.app/Contents/MacOS/Orvane" "$PWD/build/Orvane Agent.app/Contents/MacOS/Orvane Agent"
