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
ROOT=$PWD
APP="$ROOT/${BUILD_DIR:-build}/host/quorvista-test"
[ -x "$APP" ] || { echo "bench/video: $APP is not built; run 'make build' first" >&2; exit 1; }

source scripts/lib/desktop-env.sh
qv_temp_dir tmp qv-bench-video
qv_private_home "$tmp"
mkdir -p "$tmp/bin"
cp tests/desktop/fake-nettop "$tmp/bin/nettop"
chmod +x "$tmp/bin/nettop"
export PATH="$tmp/bin:$PATH" QV_APP="$APP" NO_AT_BRIDGE=1 QV_BENCH_TMP="$tmp"
cc -O2 -o "$tmp/bare_window" bench/video/bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0) || exit 1
export QV_BARE_WINDOW="$tmp/bare_window"
qv_start_display 1920x1080 || exit 1
qv_start_bus || exit 1
qv_start_keyring bench-password || exit 1

# The plain page first, on its own simulator (no lock); then the app under the port lock.
(cd simulator && QV_BENCH_VIDEO_SIDE=plain QV_BENCH_VIDEO_OUT="$tmp/plain.json" node --import tsx ../bench/video/drive.mts) || exit
QV_BENCH_VIDEO_SIDE=app QV_BENCH_VIDEO_OUT="$tmp/app.json" qv_run_drive bench/video bench/video/drive.mts || exit
(cd simulator && QV_BENCH_VIDEO_REPORT="$tmp/app.json,$tmp/plain.json" node --import tsx ../bench/video/drive.mts)
