#!/usr/bin/env bash
# The offline demo (`make run`): the service simulator with auto-approved sign-in and lively chat,
# then the app against it. The simulator stops when the app exits.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${QV_SERVICE:-simulator}" != simulator ]; then
  exec scripts/run.sh "$@"   # built for the real service: nothing to simulate
fi

control=$(node -p "const p = require('./simulator/ports.json'); 'http://' + p.host + ':' + p.control")
sim_pid=""
keyring_home=""
cleanup() {
  [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ -n "$keyring_home" ] && rm -rf "$keyring_home"
  true
}
trap cleanup EXIT INT TERM

if curl -sf "$control/state" >/dev/null 2>&1; then
  echo "demo: a simulator is already running at $control; using it"
else
  (cd simulator && exec node --import tsx src/main.ts --auto-approve="${QV_DEMO_APPROVE:-3}" \
     --chat-rate="${QV_DEMO_CHAT_RATE:-8}") &
  sim_pid=$!
  for _ in $(seq 100); do curl -sf "$control/state" >/dev/null 2>&1 && break; sleep 0.1; done
  curl -sf "$control/state" >/dev/null || { echo "demo: the simulator did not start" >&2; exit 1; }
  echo "demo: simulator running (pid $sim_pid); sign-in is approved by itself after ${QV_DEMO_APPROVE:-3} s"
fi

echo "demo: the app keeps its storage (open streams, layout) in ${XDG_DATA_HOME:-$HOME/.local/share}/quorvista"

# Ends with the app's exit status either way (set -e passes a failure on).
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  scripts/run.sh "$@"
else
  # No desktop session: a private D-Bus session with a throw-away, unlocked keyring for the tokens.
  keyring_home=$(mktemp -d /tmp/qv-demo-keyring-XXXXXX)
  chmod 700 "$keyring_home"
  # The keyring daemon outlives the bus by itself: end it through the bus when the app is gone.
  QV_DEMO_KEYRING="$keyring_home" QV_DEMO_KEYRING_PASSWORD="${QV_DEMO_KEYRING_PASSWORD:-demo}" NO_AT_BRIDGE=1 dbus-run-session -- bash -c '
    printf %s "$QV_DEMO_KEYRING_PASSWORD" | XDG_DATA_HOME="$QV_DEMO_KEYRING" gnome-keyring-daemon --unlock --components=secrets >/dev/null
    scripts/run.sh "$@"; rc=$?
    pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
          --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null |
          sed -n "s/^(uint32 \([0-9]*\),)$/\1/p")
    [ -n "$pid" ] && kill "$pid"
    exit $rc' demo "$@"
fi
