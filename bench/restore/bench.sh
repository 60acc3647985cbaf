#!/usr/bin/env bash
# Back to nine playing (drive.mts): the executable started with a saved session of nine streams,
# until all nine players decode, against a bare WebKitGTK window making the same nine player frames.
# QV_BENCH_RESTORE_RUNS sets the turns (default 3). Needs the test build (`make build`). Holds the
# port lock. Rows on stdout, details on stderr.
set -uo pipefail
cd "$(dirname "$0")/../.."
source bench/lib/window-bench.sh
qv_window_bench bench/restore 1920x1080 || exit 1
qv_bare_window || exit 1
qv_run_drive bench/restore bench/restore/drive.mts || exit
