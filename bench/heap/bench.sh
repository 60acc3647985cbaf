#!/usr/bin/env bash
# The heap nine tiles take and give back, in the app's real window (drive.mts). Needs the test
# build (`make build`). Holds the port lock. Rows on stdout, details on stderr.
set -uo pipefail
cd "$(dirname "$0")/../.."
source bench/lib/window-bench.sh
qv_window_bench bench/heap 1920x1080 || exit 1
qv_run_drive bench/heap bench/heap/drive.mts || exit
