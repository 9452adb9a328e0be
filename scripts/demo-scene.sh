#!/usr/bin/env bash
# The scene of the demo, run by demo.sh inside its private mount namespace.
# usage: demo-scene.sh DEMO_HOME CLIENT_EXECUTABLE SERVICE_EXECUTABLE
set -uo pipefail
demo=$1 client=$2 service=$3
log=$demo/service.log
pids=()
arreter() { kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; }
trap arreter EXIT

etape() { printf '\n== %s\n' "$*"; }
vu=0
# The relay's log lines written since the last look.
journal() {
  local n
  n=$(wc -l <"$log")
  ((n > vu)) && sed -n "$((vu + 1)),${n}p" "$log" | sed 's/^/   [relay] /'
  vu=$n
}

etape "starting the relay service ($service --service)"
"$service" --service 2>>"$log" &
pids+=($!)
socket="$demo/Library/Group Containers/QK7H4Z2M9W.com.quaderlin.orvane/agent.sock"
for _ in $(seq 100); do [[ -S $socket ]] && break; sleep 0.05; done
sleep 0.1; journal

etape "a real OpenSSH ssh-agent with a fresh ed25519 key"
agent=$demo/ssh-agent.sock
ssh-agent -D -a "$agent" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S $agent ]] && break; sleep 0.05; done
ssh-keygen -q -t ed25519 -N '' -C demo-key -f "$demo/id_ed25519"
SSH_AUTH_SOCK=$agent ssh-add "$demo/id_ed25519" 2>&1 | sed 's/^/   /'

etape "the signed client asks the relay for its version"
echo "   $("$client" ping)"

etape "ssh-add -l through the relay"
"$client" connect "$agent" -- ssh-add -l | sed 's/^/   /'
journal

etape "ssh-keygen -Y sign through the relay, then verified"
echo "signed through the relay" >"$demo/message"
"$client" connect "$agent" -- ssh-keygen -Y sign -f "$demo/id_ed25519.pub" -n file "$demo/message" 2>&1 | sed 's/^/   /'
echo "demo $(cat "$demo/id_ed25519.pub")" >"$demo/allowed_signers"
ssh-keygen -Y verify -f "$demo/allowed_signers" -I demo -n file -s "$demo/message.sig" <"$demo/message" 2>&1 | sed 's/^/   /'
journal

etape "ssh-add -D through the relay: refused"
if "$client" connect "$agent" -- ssh-add -D 2>&1 | sed 's/^/   /'; then :; fi
sleep 0.2; journal
echo "   the agent itself still holds:"
SSH_AUTH_SOCK=$agent ssh-add -l | sed 's/^/   /'

etape "stopping everything"
