#!/usr/bin/env bash
# Runs a command on a private D-Bus session with an unlocked gnome-keyring,
# in throw-away HOME/XDG directories; stops the keyring daemon afterwards.
set -uo pipefail
tmp=$(mktemp -d /tmp/qv-keyring-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/runtime"
export QV_KEYRING_PASSWORD=test-password
dbus-run-session -- sh -c '
  printf %s "$QV_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
  "$@"; rc=$?
  # The keyring daemon and the accessibility bus launcher (started for the web
  # view) outlive this bus: end the ones that serve it. Ask the bus, not a
  # remembered pid: the keyring daemon may have been replaced during the run.
  for name in org.freedesktop.secrets org.a11y.Bus; do
    pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
          --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null |
          sed -n "s/^(uint32 \([0-9]*\),)$/\1/p")
    [ -n "$pid" ] && kill "$pid"
  done
  exit $rc' sh "$@" 2>&1 | grep -v 'Failed to set fd limit'
exit "${PIPESTATUS[0]}"
