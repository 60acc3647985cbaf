#!/usr/bin/env bash
# The web process's CPU and memory in each drawing mode of the window (composited through OpenGL,
# and not composited), nine tiles with chat, in the app's real WebKit window on a private Xvfb
# display (no GPU: OpenGL is llvmpipe there). Needs the test build. QV_BENCH_DRAWING_SECONDS sets
# each phase (default 20). Holds the port lock. Rows on stdout, details on stderr.
set -uo pipefail
cd "$(dirname "$0")/../.."
source bench/lib/window-bench.sh
qv_window_bench bench/drawing-mode 1600x1000 || exit 1
unset WEBKIT_DISABLE_COMPOSITING_MODE
qv_run_drive bench/drawing-mode bench/drawing-mode/drive.mts || exit
