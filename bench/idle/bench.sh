#!/usr/bin/env bash
# The app's page at rest in its real WebKit window against the floor page in the same window
# (drive.mts). QV_BENCH_IDLE_SECONDS sets each measured stretch (default 30); QV_BENCH_IDLE_PARTS=1
# also takes the page apart to show what each part costs. Needs the test build (`make build`). Holds
# the port lock. Rows on stdout, details on stderr.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
APP="$ROOT/${BUILD_DIR:-build}/host/quorvista-test"
[ -x "$APP" ] || { echo "bench/idle: $APP is not built; run 'make build' first" >&2; exit 1; }

source scripts/lib/desktop-env.sh
qv_temp_dir tmp qv-bench-idle
qv_private_home "$tmp"
mkdir -p "$tmp/bin"
cp tests/desktop/fake-nettop "$tmp/bin/nettop"
chmod +x "$tmp/bin/nettop"
export PATH="$tmp/bin:$PATH" QV_APP="$APP" NO_AT_BRIDGE=1
qv_start_display 1600x1000 || exit 1
qv_start_bus || exit 1
qv_start_keyring bench-password || exit 1
qv_run_drive bench/idle bench/idle/drive.mts || exit
