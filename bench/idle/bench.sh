#!/usr/bin/env bash
# The app's page at rest in its real WebKit window against the floor page in the same window
# (drive.mts). QV_BENCH_IDLE_SECONDS sets each measured stretch (default 30); QV_BENCH_IDLE_PARTS=1
# also takes the page apart to show what each part costs. Needs the test build (`make build`). Holds
# the port lock. Rows on stdout, details on stderr.
set -uo pipefail
cd "$(dirname "$0")/../.."
source bench/lib/window-bench.sh
qv_window_bench bench/idle 1600x1000 || exit 1
qv_run_drive bench/idle bench/idle/drive.mts || exit
