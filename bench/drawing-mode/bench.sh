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

source scripts/lib/desktop-env.sh
qv_temp_dir tmp qv-bench-drawing
qv_private_home "$tmp"
mkdir -p "$tmp/bin"
export QV_APP="$APP"
cp tests/desktop/fake-nettop "$tmp/bin/nettop"
chmod +x "$tmp/bin/nettop"
export PATH="$tmp/bin:$PATH"
unset WEBKIT_DISABLE_COMPOSITING_MODE
export NO_AT_BRIDGE=1

qv_start_display 1600x1000 || exit 1
qv_start_bus || exit 1
qv_start_keyring bench-password || exit 1

qv_run_drive bench/drawing-mode bench/drawing-mode/drive.mts || exit
