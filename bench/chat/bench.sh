#!/usr/bin/env bash
# Chat under load in Chromium: nine tiles, the simulator generating 100 messages/s in every channel.
# Frame time against the same page idle, main-thread busy share, message-to-screen time and whether
# every message was accounted for; the main thread per message of the chat alone (players taken out)
# against the floor page's (the same lines with plain DOM calls, same run); the same scenario once
# more drawing each message as it comes (no batching), as the baseline. QV_BENCH_CHAT_SECONDS sets the loaded phase (default 60). For work on the page:
# QV_BENCH_CHAT_BASELINE=0 skips the baseline, QV_BENCH_CHAT_TRACE=<file> records a profile or trace
# (see drive.mts), QV_BENCH_MINIFY=0 keeps names readable. Rows on stdout, details on stderr.
# The simulator runs on ephemeral ports (the UI is built for them), so no port lock is held.
set -euo pipefail
cd "$(dirname "$0")/../../simulator"
exec node --import tsx ../bench/chat/drive.mts
