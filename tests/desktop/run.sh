#!/usr/bin/env bash
# Desktop suite: the real executable in its WebKit window under Xvfb, driven over
# WebDriver. Starts its own virtual display, private D-Bus session with an
# unlocked gnome-keyring, throw-away HOME/XDG directories and a BROWSER script
# that records opened URLs; leaves nothing running.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
APP="$ROOT/${BUILD_DIR:-build}/host/quorvista-test"
[ -x "$APP" ] || { echo "desktop: $APP not built; run 'make build'" >&2; exit 1; }

source scripts/lib/desktop-env.sh
qv_temp_dir tmp qv-desktop
qv_private_home "$tmp"
mkdir -p "$tmp/bin"
export QV_APP="$APP" QV_OPENED_URLS="$tmp/opened-urls" QV_KEYRING_PASSWORD=desktop-test
# The default browser of this throw-away desktop is a script that records what
# xdg-open hands it (BROWSER covers xdg-open's fallback path).
cat >"$tmp/bin/record-browser" <<'SH'
#!/bin/sh
printf '%s\n' "$1" >>"$QV_OPENED_URLS"
SH
mkdir -p "$tmp/share/applications"
export XDG_DATA_DIRS="$tmp/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
cat >"$tmp/share/applications/qv-record-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Recording browser
Exec=$tmp/bin/record-browser %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;
DESKTOP
printf '[Default Applications]\n%s\n' \
  "x-scheme-handler/http=qv-record-browser.desktop" \
  "x-scheme-handler/https=qv-record-browser.desktop" \
  "x-scheme-handler/mailto=qv-record-browser.desktop" >"$XDG_CONFIG_HOME/mimeapps.list"
chmod +x "$tmp/bin/record-browser"
export PATH="$tmp/bin:$PATH" BROWSER="$tmp/bin/record-browser"
# No accessibility bus: it would outlive the D-Bus session.
export NO_AT_BRIDGE=1
# The drawing mode of the suite's app: by default it draws as it chooses on this machine (Xvfb has
# no GPU: without compositing, what users without a GPU get); QV_DESKTOP_DRAWING_MODE=composited or
# non-composited forces one. The tests take their screenshots from the X server, so they work in
# either (WebKitWebDriver's screenshot of a still page drawn without compositing never returns).
case ${QV_DESKTOP_DRAWING_MODE:-choose} in
  choose) unset QUORVISTA_DRAWING_MODE ;;
  *) export QUORVISTA_DRAWING_MODE=$QV_DESKTOP_DRAWING_MODE ;;
esac

qv_start_display 1600x1000 || exit 1
qv_start_bus || exit 1
qv_start_keyring "$QV_KEYRING_PASSWORD" || exit 1

# Port 1420 and the fixed simulator ports are shared by every engineer's runs.
flock /tmp/qv-ports.lock timeout --kill-after=30 1800 node_modules/.bin/vitest run --root tests/desktop "$@"
