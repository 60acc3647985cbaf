#!/usr/bin/env bash
# Starts QuorVista from the build (`make run`). Without a display it first
# starts a virtual one (Xvfb) of its own and stops it again when the app ends.
set -euo pipefail
cd "$(dirname "$0")/.."
APP=${APP:-build/host/quorvista}
[ -x "$APP" ] || { echo "run: $APP not built; run 'make build'" >&2; exit 1; }

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null; true; }
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  # The first free display number from :90 on.
  n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  export DISPLAY=":$n"
  echo "run: no display; started a virtual one at $DISPLAY (Xvfb pid $xvfb_pid)"
  echo "run: screenshot with:  import -display $DISPLAY -window root shot.png"
fi

# The app needs a D-Bus session (credential store); start a private one when there is none.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  dbus-run-session -- "$APP" "$@" &
else
  "$APP" "$@" &
fi
app_pid=$!
trap 'kill -TERM "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; cleanup' EXIT INT TERM
wait "$app_pid"
