#!/usr/bin/env bash
# Runs a command with a private Xvfb display of its own (for the keyring's unlock prompt,
# which the tests answer with xdotool); stops the display afterwards.
set -uo pipefail
n=160
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null' EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X$n" ] || { echo "with_display: Xvfb :$n did not start" >&2; exit 1; }
DISPLAY=":$n" NO_AT_BRIDGE=1 "$@"
