#!/usr/bin/env bash
# Chat under load in Chromium: nine tiles, the simulator generating 100 messages/s in every channel.
# Frame time against the same page idle, main-thread busy share, message-to-screen time and whether
# every message was accounted for; the same scenario once more with one render per message, as the
# baseline. QV_BENCH_CHAT_SECONDS sets the loaded phase (default 60). Rows on stdout, details on stderr.
set -euo pipefail
cd "$(dirname "$0")/../.."

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
QV_SERVICE=simulator QV_UI_OUT="$out" npm run --silent build -w ui >&2

# The built UI talks to the simulator on its fixed ports.
cd simulator
exec flock /tmp/qv-ports.lock node --import tsx ../bench/chat/drive.mts "$out"
