# The setting every benchmark in the app's real window starts from: the test build, a private
# directory removed at exit, a throw-away home under it, and a private display, D-Bus session and
# unlocked keyring (scripts/lib/desktop-env.sh). Sourced from the repository's root, not run:
#
#   cd "$(dirname "$0")/../.."
#   source bench/lib/window-bench.sh
#   qv_window_bench bench/heap 1920x1080 || exit 1   # name for messages, display size
#   qv_run_drive bench/heap bench/heap/drive.mts || exit
#
# qv_window_bench sets ROOT, APP (the test build, exported as QV_APP) and tmp (the private
# directory), and exports NO_AT_BRIDGE (no accessibility bus: it would outlive the D-Bus session).
# What a benchmark sets beyond that (its drawing mode, a bare window to compare with) it sets after.

source scripts/lib/desktop-env.sh

qv_window_bench() {
  local name=$1 size=$2 tool
  ROOT=$PWD
  APP="$ROOT/${BUILD_DIR:-build}/host/quorvista-test"
  [ -x "$APP" ] || { echo "$name: $APP is not built; run 'make build' first" >&2; return 1; }
  for tool in Xvfb dbus-daemon gnome-keyring-daemon flock WebKitWebDriver xdotool; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is missing (scripts/setup.sh installs it)" >&2; return 1; }
  done
  qv_temp_dir tmp "qv-${name//\//-}" || return 1
  qv_private_home "$tmp" || return 1
  export QV_APP="$APP" NO_AT_BRIDGE=1
  qv_start_display "$size" || return 1
  qv_start_bus || return 1
  qv_start_keyring bench-password || return 1
}

# qv_bare_window: builds bench/video/bare_window.c (a plain WebKitGTK window, the baseline of the
# benchmarks that compare the app's window with one) into the private directory; exports
# QV_BARE_WINDOW.
qv_bare_window() {
  cc -O2 -o "$tmp/bare_window" bench/video/bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0) || return 1
  export QV_BARE_WINDOW="$tmp/bare_window"
}
