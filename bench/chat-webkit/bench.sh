#!/usr/bin/env bash
# Chat under load in the app's real WebKit window: nine tiles, the simulator generating 100
# messages/s in every channel, driven over WebKitWebDriver on a private Xvfb display, D-Bus session
# and unlocked keyring. Frame time against the same page idle (requestAnimationFrame in the page),
# the web process's main-thread CPU share (from /proc), message-to-screen time and whether every
# message was accounted for; the web main thread per message of the chat alone (players taken out)
# against the floor page's (the same lines with plain DOM calls, same run); the same scenario once
# more with one render per message, as the baseline (QV_BENCH_CHAT_BASELINE=0 skips it). QV_BENCH_CHAT_SECONDS sets the loaded phase
# (default 30 here). Needs the test build (`make build`, or $BUILD_DIR/host/quorvista-test).
# Holds the port lock for the whole run: the test build's UI talks to the simulator's fixed ports
# and serves itself on 1420. The web view runs without accelerated compositing (see below;
# QV_BENCH_WEBKIT_COMPOSITING=1 keeps it). Rows on stdout, details on stderr.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
APP="$ROOT/${BUILD_DIR:-build}/host/quorvista-test"
if [ ! -x "$APP" ]; then
  echo "bench/chat-webkit: $APP is not built; run 'make build' first" >&2
  exit 1
fi
for tool in Xvfb WebKitWebDriver dbus-run-session gnome-keyring-daemon flock; do
  command -v "$tool" >/dev/null || { echo "bench/chat-webkit: $tool is missing" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/qv-bench-webkit-XXXXXX)
xvfb_pid=""
run_pid=""
cleanup() {
  # The run is its own process group (setsid below): end whatever of it is left, then the display.
  if [ -n "$run_pid" ]; then
    kill -- "-$run_pid" 2>/dev/null
    wait "$run_pid" 2>/dev/null
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$tmp"/{cache,config,bin}
export XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config"
export QV_APP="$APP" QV_BENCH_ROWS="$tmp/rows"
# The app samples its traffic with `nettop`: a fake one on the search path.
cp tests/desktop/fake-nettop "$tmp/bin/nettop"
chmod +x "$tmp/bin/nettop"
export PATH="$tmp/bin:$PATH"
# Xvfb has no GPU: WebKit's accelerated compositing then runs GL in software, and nine animated
# players alone hold the window near one frame a second, which would hide whatever the chat costs.
# The benchmark runs the web view without it unless QV_BENCH_WEBKIT_COMPOSITING=1.
if [ "${QV_BENCH_WEBKIT_COMPOSITING:-0}" = 1 ]; then
  unset WEBKIT_DISABLE_COMPOSITING_MODE
  export QUORVISTA_DRAWING_MODE=composited  # the app itself would not composite without a GPU
else
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
fi
unset DBUS_SESSION_BUS_ADDRESS
export NO_AT_BRIDGE=1

n=140
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X$n" ] || { echo "bench/chat-webkit: Xvfb :$n did not start" >&2; exit 1; }
export DISPLAY=":$n"

echo "bench/chat-webkit: waiting for the port lock (/tmp/qv-ports.lock)" >&2
# with_keyring.sh merges the command's output streams, so the rows go through a file.
setsid flock /tmp/qv-ports.lock host/platform/tests/with_keyring.sh \
  sh -c 'cd simulator && exec node --import tsx ../bench/chat-webkit/drive.mts >"$QV_BENCH_ROWS"' >&2 &
run_pid=$!
wait "$run_pid"
rc=$?
run_pid=""
[ -f "$tmp/rows" ] && cat "$tmp/rows"
if [ "$rc" -ne 0 ]; then
  echo "bench/chat-webkit: failed (exit $rc)" >&2
  exit "$rc"
fi
