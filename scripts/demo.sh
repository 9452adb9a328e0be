#!/usr/bin/env bash
# Builds Orvane Agent, starts the relay service in the foreground with its log
# on this terminal, asks it for its version, and stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/paquets.sh
bash scripts/construire.sh build >/dev/null
exe="build/Orvane Agent.app/Contents/MacOS/Orvane Agent"

# A home of its own, so the demo leaves nothing in yours.
demo=$(mktemp -d /tmp/orvane-demo-XXXXXX)
chmod 755 "$demo"
arreter() { [[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$demo"; }
trap arreter EXIT
sed "s#^\(root:[^:]*:0:0:[^:]*:\)[^:]*:#\1$demo:#" /etc/passwd >"$demo/passwd"
mkdir -p "$demo/Library/Group Containers"
socket="$demo/Library/Group Containers/QK7H4Z2M9W.com.quaderlin.orvane/agent.sock"

echo "== the relay service, its log below"
unshare -m sh -c 'mount --make-rprivate / && mount --bind "$1" /etc/passwd && shift && exec "$@"' \
  sh "$demo/passwd" "$exe" --service &
pid=$!
for _ in $(seq 50); do [[ -S $socket ]] && break; sleep 0.1; done
echo "== PING"
printf 'ORVANE-AGENT/1 PING\n' | socat - "UNIX-CONNECT:$socket"
echo "== a CONNECT from a client that is not the signed main application"
printf 'ORVANE-AGENT/1 CONNECT /tmp/nowhere\n' | socat - "UNIX-CONNECT:$socket"
sleep 0.2
