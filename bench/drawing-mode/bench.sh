#!/usr/bin/env bash
# The web process's CPU and memory in each drawing mode of the window (composited through OpenGL,
# and not composited), nine tiles with chat, in the app's real WebKit window on a private Xvfb
# display (no GPU: OpenGL is llvmpipe there). Needs the test build. QV_BENCH_DRAWING_SECONDS sets
# each phase (default 20). Holds the port lock. Rows on stdout, details on stderr.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
APP="$ROOT/${BUILD_DIR:-build}/host/quorvista-test"
[ -x "$APP" ] || { echo "bench/drawing-mode: $APP is not built; run 'make build' first" >&2; exit 1; }

tmp=$(mktemp -d /tmp/qv-bench-drawing-XXXXXX)
xvfb_pid=""
run_pid=""
cleanup() {
  if [ -n "$run_pid" ]; then kill -- "-$run_pid" 2>/dev/null; wait "$run_pid" 2>/dev/null; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$tmp"/{cache,config,bin}
export XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config"
export QV_APP="$APP" QV_BENCH_ROWS="$tmp/rows"
cp tests/desktop/fake-nettop "$tmp/bin/nettop"
chmod +x "$tmp/bin/nettop"
export PATH="$tmp/bin:$PATH"
unset DBUS_SESSION_BUS_ADDRESS WEBKIT_DISABLE_COMPOSITING_MODE
export NO_AT_BRIDGE=1

n=150
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X$n" ] || { echo "bench/drawing-mode: Xvfb :$n did not start" >&2; exit 1; }
export DISPLAY=":$n"

echo "bench/drawing-mode: waiting for the port lock (/tmp/qv-ports.lock)" >&2
setsid flock /tmp/qv-ports.lock host/platform/tests/with_keyring.sh \
  sh -c 'cd simulator && exec node --import tsx ../bench/drawing-mode/drive.mts >"$QV_BENCH_ROWS"' >&2 &
run_pid=$!
wait "$run_pid"
rc=$?
run_pid=""
[ -f "$tmp/rows" ] && cat "$tmp/rows"
[ "$rc" -eq 0 ] || { echo "bench/drawing-mode: failed (exit $rc)" >&2; exit "$rc"; }
