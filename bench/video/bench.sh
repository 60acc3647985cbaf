#!/usr/bin/env bash
# Nine decoders: the app's real window at 1920 x 1080 with nine tiles playing the stand-in's H.264 +
# AAC stream (chats quiet, one tile audible), against a plain page playing the same nine player
# frames in a bare WebKitGTK window (bare_window.c) in the same run: CPU and memory of the web
# engine's processes (every WebKit* process under each window), and the CPU as a share of the
# machine's cores; where the app draws without compositing, also against the plain page drawn so
# (CPU and the web main thread, which then paints the pictures). QV_BENCH_VIDEO_SECONDS sets the measured stretch (default 30). Needs the test
# build (`make build`). Holds the port lock: the test build talks to the simulator's fixed ports and
# serves itself on 1420. Rows on stdout, details on stderr.
set -uo pipefail
cd "$(dirname "$0")/../.."
source bench/lib/window-bench.sh
qv_window_bench bench/video 1920x1080 || exit 1
qv_bare_window || exit 1

# The plain page first, on its own simulator (no lock); then the app under the port lock (its debug
# line says how it draws).
(cd simulator && QV_BENCH_VIDEO_SIDE=plain QV_BENCH_VIDEO_OUT="$tmp/plain.json" node --import tsx ../bench/video/drive.mts) || exit
G_MESSAGES_DEBUG=QuorVista QV_BENCH_VIDEO_SIDE=app QV_BENCH_VIDEO_OUT="$tmp/app.json" qv_run_drive bench/video bench/video/drive.mts || exit
# Where the app drew without compositing (no GPU), the plain page once more drawn alike.
report="$tmp/app.json,$tmp/plain.json"
if grep -q '"drawing":"non-composited"' "$tmp/app.json"; then
  (cd simulator && WEBKIT_DISABLE_COMPOSITING_MODE=1 QV_BENCH_VIDEO_SIDE=plain QV_BENCH_VIDEO_OUT="$tmp/alike.json" node --import tsx ../bench/video/drive.mts) || exit
  report="$report,$tmp/alike.json"
fi
(cd simulator && QV_BENCH_VIDEO_REPORT="$report" node --import tsx ../bench/video/drive.mts)
