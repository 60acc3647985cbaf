#!/usr/bin/env bash
# Runs a command on a private D-Bus session with an unlocked gnome-keyring,
# in throw-away HOME/XDG directories.
set -uo pipefail
tmp=$(mktemp -d /tmp/qv-keyring-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/runtime"
export QV_KEYRING_PASSWORD=test-password
dbus-run-session -- sh -c \
  'printf %s "$QV_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "$@"' \
  sh "$@"
