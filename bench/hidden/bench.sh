#!/usr/bin/env bash
# The web engine's CPU with the app's real window shown, minimized and fully covered, nine tiles
# playing with busy chats (drive.mts). QV_BENCH_HIDDEN_SECONDS sets each measured stretch (default
# 30). Needs the test build (`make build`). Holds the port lock. Rows on stdout, details on stderr.
set -uo pipefail
cd "$(dirname "$0")/../.."
source bench/lib/window-bench.sh
qv_window_bench bench/hidden 1920x1080 || exit 1
qv_run_drive bench/hidden bench/hidden/drive.mts || exit
