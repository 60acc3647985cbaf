#!/usr/bin/env bash
# The offline demo (`make run`): the service simulator with auto-approved sign-in and lively chat,
# then the app against it. The simulator stops when the app exits.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${QV_SERVICE:-simulator}" != simulator ]; then
  exec scripts/run.sh "$@"   # built for the real service: nothing to simulate
fi
source scripts/lib/desktop-env.sh

control=$(node -p "const p = require('./simulator/ports.json'); 'http://' + p.host + ':' + p.control")
if curl -sf "$control/state" >/dev/null 2>&1; then
  echo "demo: a simulator is already running at $control; using it"
else
  (cd simulator && exec node --import tsx src/main.ts --auto-approve="${QV_DEMO_APPROVE:-3}" \
     --chat-rate="${QV_DEMO_CHAT_RATE:-8}") &
  sim_pid=$!
  qv_on_exit "qv_end_pid $sim_pid"
  for _ in $(seq 100); do curl -sf "$control/state" >/dev/null 2>&1 && break; sleep 0.1; done
  curl -sf "$control/state" >/dev/null || { echo "demo: the simulator did not start" >&2; exit 1; }
  echo "demo: simulator running (pid $sim_pid); sign-in is approved by itself after ${QV_DEMO_APPROVE:-3} s"
fi

echo "demo: the app keeps its storage (open streams, layout) in ${XDG_DATA_HOME:-$HOME/.local/share}/quorvista"

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  # No desktop session: a private D-Bus session with a throw-away, unlocked keyring for the tokens
  # (the app's own storage stays where it always is, so the layout is kept across demos).
  export NO_AT_BRIDGE=1
  qv_start_bus
  qv_temp_dir keyring_home qv-demo-keyring
  qv_start_keyring "${QV_DEMO_KEYRING_PASSWORD:-demo}" "$keyring_home"
fi

# Ends with the app's exit status (set -e passes a failure on; the exit work still runs).
scripts/run.sh "$@"
