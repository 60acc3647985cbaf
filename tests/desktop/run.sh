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

tmp=$(mktemp -d /tmp/qv-desktop-XXXXXX)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp"/{home,cache,data,config,runtime,bin}
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data" \
  XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime"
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
unset DBUS_SESSION_BUS_ADDRESS
# No accessibility bus: it would outlive the D-Bus session.
export NO_AT_BRIDGE=1
# Xvfb has no GPU, so the app would draw without compositing; there WebKitWebDriver's
# screenshot of a page that paints nothing new (the still sign-in screen) never returns.
# The suite drives the composited window; tests of the drawing choice set their own.
export QUORVISTA_DRAWING_MODE=composited

n=120
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
export DISPLAY=":$n"

# Port 1420 and the fixed simulator ports are shared by every engineer's runs.
flock /tmp/qv-ports.lock \
  host/platform/tests/with_keyring.sh node_modules/.bin/vitest run --root tests/desktop "$@"
