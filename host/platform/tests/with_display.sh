#!/usr/bin/env bash
# Runs a command with a private Xvfb display of its own (for the keyring's unlock prompt,
# which the tests answer with xdotool); stops the display afterwards.
set -uo pipefail
source "$(dirname "$0")/../../../scripts/lib/desktop-env.sh"
qv_start_display 1024x768 || exit 1
NO_AT_BRIDGE=1 "$@"
