#!/usr/bin/env bash
# Chat under load in the app's real WebKit window: nine tiles, the simulator generating 100
# messages/s in every channel, driven over WebKitWebDriver on a private Xvfb display, D-Bus session
# and unlocked keyring. Frame time against the same page idle (requestAnimationFrame in the page),
# the web process's main-thread CPU share (from /proc), message-to-screen time and whether every
# message was accounted for; the web main thread per message of the chat alone (players taken out)
# against the floor page's (the same lines with plain DOM calls, same run); the same scenario once
# more with one render per message, as the baseline (QV_BENCH_CHAT_BASELINE=0 skips it). QV_BENCH_CHAT_SECONDS sets the loaded phase
# (default 30 here). Needs the test build (`make build`, or $BUILD_DIR/host/quorvista-test).
# Holds the port lock for the whole run: the test build's UI talks to the simulator's fixed ports
# and serves itself on 1420. The web view runs without accelerated compositing (see below;
# QV_BENCH_WEBKIT_COMPOSITING=1 keeps it). Rows on stdout, details on stderr.
set -uo pipefail
cd "$(dirname "$0")/../.."
source bench/lib/window-bench.sh
qv_window_bench bench/chat-webkit 1920x1080 || exit 1
# Xvfb has no GPU: WebKit's accelerated compositing then runs GL in software, and nine animated
# players alone hold the window near one frame a second, which would hide whatever the chat costs.
# The benchmark runs the web view without it unless QV_BENCH_WEBKIT_COMPOSITING=1.
if [ "${QV_BENCH_WEBKIT_COMPOSITING:-0}" = 1 ]; then
  unset WEBKIT_DISABLE_COMPOSITING_MODE
  export QUORVISTA_DRAWING_MODE=composited  # the app itself would not composite without a GPU
else
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
fi
qv_run_drive bench/chat-webkit bench/chat-webkit/drive.mts || exit
