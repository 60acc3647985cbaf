#!/usr/bin/env bash
# Nine decoders: the app's real window at 1920 x 1080 with nine tiles playing the stand-in's H.264 +
# AAC stream (chats quiet, one tile audible), against a plain page playing the same nine player
# frames in a bare WebKitGTK window (bare_window.c) in the same run: CPU and memory of the web
# engine's processes (every WebKit* process under each window), and the CPU as a share of the
# machine's cores. QV_BENCH_VIDEO_SECONDS sets the measured stretch (default 30). Needs the test
# build (`make build`). Holds the port lock: the test build talks to the simulator's fixed ports and
# serves itself on 1420. Rows on stdout, details on stderr.
set -uo pipefail
cd "$(dirname "$0")/../.."
source bench/lib/window-bench.sh
qv_window_bench bench/video 1920x1080 || exit 1
qv_bare_window || exit 1

# The plain page first, on its own simulator (no lock); then the app under the port lock.
(cd simulator && QV_BENCH_VIDEO_SIDE=plain QV_BENCH_VIDEO_OUT="$tmp/plain.json" node --import tsx ../bench/video/drive.mts) || exit
QV_BENCH_VIDEO_SIDE=app QV_BENCH_VIDEO_OUT="$tmp/app.json" qv_run_drive bench/video bench/video/drive.mts || exit
(cd simulator && QV_BENCH_VIDEO_REPORT="$tmp/app.json,$tmp/plain.json" node --import tsx ../bench/video/drive.mts)
