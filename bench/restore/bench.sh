#!/usr/bin/env bash
# Back to nine playing (drive.mts): the executable started with a saved session of nine streams,
# until all nine players decode, against a bare WebKitGTK window making the same nine player frames.
# QV_BENCH_RESTORE_RUNS sets the turns (default 3). Needs the test build (`make build`). Holds the
# port lock. Rows on stdout, details on stderr.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
APP="$ROOT/${BUILD_DIR:-build}/host/quorvista-test"
[ -x "$APP" ] || { echo "bench/restore: $APP is not built; run 'make build' first" >&2; exit 1; }

source scripts/lib/desktop-env.sh
qv_temp_dir tmp qv-bench-restore
qv_private_home "$tmp"
mkdir -p "$tmp/bin"
cp tests/desktop/fake-nettop "$tmp/bin/nettop"
chmod +x "$tmp/bin/nettop"
export PATH="$tmp/bin:$PATH" QV_APP="$APP" NO_AT_BRIDGE=1
cc -O2 -o "$tmp/bare_window" bench/video/bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0) || exit 1
export QV_BARE_WINDOW="$tmp/bare_window"
qv_start_display 1920x1080 || exit 1
qv_start_bus || exit 1
qv_start_keyring bench-password || exit 1
qv_run_drive bench/restore bench/restore/drive.mts || exit
