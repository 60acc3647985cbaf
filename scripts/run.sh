#!/usr/bin/env bash
# Starts QuorVista from the build (`make run`). Without a display it first
# starts a virtual one (Xvfb) of its own; without a D-Bus session (the
# credential store needs one) a private one. Both are stopped when the app ends.
set -euo pipefail
cd "$(dirname "$0")/.."
APP=${APP:-build/host/quorvista}
[ -x "$APP" ] || { echo "run: $APP not built; run 'make build'" >&2; exit 1; }

xvfb_pid=""
bus_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -TERM "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  if [ -n "$bus_pid" ]; then
    # The keyring daemon and the accessibility bus launcher started on our bus
    # outlive it: end them.
    for name in org.freedesktop.secrets org.a11y.Bus; do
      pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null |
        sed -n 's/^(uint32 \([0-9]*\),)$/\1/p')
      [ -n "$pid" ] && kill "$pid" 2>/dev/null
    done
    kill "$bus_pid" 2>/dev/null
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -z "${DISPLAY:-}" ]; then
  n=90  # the first free display number from :90 on
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  export DISPLAY=":$n"
  echo "run: no display; started a virtual one at $DISPLAY (Xvfb pid $xvfb_pid)"
  echo "run: take a screenshot with:  import -display $DISPLAY -window root shot.png"
fi

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  { read -r DBUS_SESSION_BUS_ADDRESS; read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS
fi

"$APP" "$@" &
app_pid=$!
status=0
wait "$app_pid" || status=$?
app_pid=""
# The app's own exit status (101: it could not start), so that callers see a failed start.
exit "$status"
