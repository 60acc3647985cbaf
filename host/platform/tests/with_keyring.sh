#!/usr/bin/env bash
# Runs a command on a private D-Bus session with an unlocked gnome-keyring (password in
# QV_KEYRING_PASSWORD), in throw-away HOME/XDG directories; ends the keyring and the bus afterwards.
set -uo pipefail
source "$(dirname "$0")/../../../scripts/lib/desktop-env.sh"
qv_temp_dir tmp qv-keyring
qv_private_home "$tmp"
export QV_KEYRING_PASSWORD=test-password
qv_start_bus || exit 1
qv_start_keyring "$QV_KEYRING_PASSWORD" || exit 1
"$@"
