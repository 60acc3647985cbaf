#!/usr/bin/env bash
# Starts QuorVista from the build (`make run`). Without a display it first
# starts a virtual one (Xvfb) of its own; without a D-Bus session (the
# credential store needs one) a private one. Both are stopped when the app ends.
set -euo pipefail
cd "$(dirname "$0")/.."
APP=${APP:-build/host/quorvista}
[ -x "$APP" ] || { echo "run: $APP not built; run 'make build'" >&2; exit 1; }
source scripts/lib/desktop-env.sh

if [ -z "${DISPLAY:-}" ]; then
  qv_start_display 1600x1000
  echo "run: no display; started a virtual one at $DISPLAY (Xvfb pid $QV_XVFB_PID)"
  echo "run: take a screenshot with:  import -display $DISPLAY -window root shot.png"
fi
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || qv_start_bus

"$APP" "$@" &
app_pid=$!
qv_on_exit 'qv_end_pid "$app_pid"'
status=0
wait "$app_pid" || status=$?
app_pid=""
# The app's own exit status (101: it could not start), so that callers see a failed start.
exit "$status"
