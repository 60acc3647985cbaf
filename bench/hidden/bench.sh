#!/usr/bin/env bash
# The web engine's CPU with the app's real window shown, minimized and fully covered, nine tiles
# playing with busy chats (drive.mts). QV_BENCH_HIDDEN_SECONDS sets each measured stretch (default
# 30). Needs the test build (`make build`). Holds the port lock. Rows on stdout, details on stderr.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
APP="$ROOT/${BUILD_DIR:-build}/host/quorvista-test"
[ -x "$APP" ] || { echo "bench/hidden: $APP is not built; run 'make build' first" >&2; exit 1; }

source scripts/lib/desktop-env.sh
qv_temp_dir tmp qv-bench-hidden
qv_private_home "$tmp"
mkdir -p "$tmp/bin"
cp tests/desktop/fake-nettop "$tmp/bin/nettop"
chmod +x "$tmp/bin/nettop"
export PATH="$tmp/bin:$PATH" QV_APP="$APP" NO_AT_BRIDGE=1
qv_start_display 1920x1080 || exit 1
qv_start_bus || exit 1
qv_start_keyring bench-password || exit 1
qv_run_drive bench/hidden bench/hidden/drive.mts || exit
