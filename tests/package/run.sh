#!/usr/bin/env bash
# Package test: unpacks the .deb into a throw-away root (dpkg -x: no root, nothing on the
# system changes), checks what it installs and its metadata, then starts the installed
# executable in its window on a private Xvfb display, D-Bus session and keyring and waits
# for the sign-in page. Leaves nothing running.
set -uo pipefail
cd "$(dirname "$0")/../.."
deb=${1:?usage: tests/package/run.sh <package.deb>}
[ -f "$deb" ] || { echo "package: $deb not found; run 'make package'" >&2; exit 1; }

tmp=$(mktemp -d /tmp/qv-package-XXXXXX)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
check() {  # check <what> <command...>
  local what=$1; shift
  if out=$("$@" 2>&1); then
    echo "ok   $what"
  else
    echo "FAIL $what"; [ -n "$out" ] && sed 's/^/     /' <<<"$out"
    failures=$((failures + 1))
  fi
}

root="$tmp/root"
mkdir -p "$root"
dpkg-deb -x "$deb" "$root" || { echo "package: dpkg-deb -x failed" >&2; exit 1; }
id=com.brinework.quorvista
app="$root/usr/bin/quorvista"
field() { dpkg-deb -f "$deb" "$1"; }

check "named quorvista, version of the build" test "$(field Package) $(field Version)" = "quorvista 0.20.0"
# dpkg-shlibdeps' answer: the toolkit, the web view and the keyring library, with versions.
check "Depends names the libraries the executable links" \
  bash -c '[[ $0 == *libwebkit2gtk-4.1-0* && $0 == *libgtk-3-0* && $0 == *libsecret-1-0* && $0 == *"(>= "* ]]' "$(field Depends)"
check "executable installed" test -x "$app"
check "executable stripped (no symbol table)" bash -c '! readelf -S "$0" | grep -q "\.symtab"' "$app"
check "no test flavour shipped" test ! -e "$root/usr/bin/quorvista-test"
for size in 32 128 256; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
  check "icon ${size}x${size}" test "$(identify -format '%wx%h' "$icon" 2>&1)" = "${size}x${size}"
done
desktop="$root/usr/share/applications/$id.desktop"
metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
check "desktop entry valid" desktop-file-validate "$desktop"
check "desktop entry starts the installed executable" grep -qx 'Exec=quorvista' "$desktop"
check "metainfo valid" appstreamcli validate --no-net --pedantic "$metainfo"
# The whole tree as a software centre reads it: metainfo, desktop entry and icon together.
check "installed tree valid for AppStream" appstreamcli validate-tree --no-net "$root"

# Start the installed executable in its window.
mkdir -p "$tmp"/{home,cache,data,config,runtime}
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data" \
  XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime"
export QV_APP="$app" QV_KEYRING_PASSWORD=package-test NO_AT_BRIDGE=1
unset DBUS_SESSION_BUS_ADDRESS
n=130
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
export DISPLAY=":$n"
# The app serves its page on the shared port 1420.
if flock /tmp/qv-ports.lock host/platform/tests/with_keyring.sh \
     node_modules/.bin/vitest run --root tests/package --config "$PWD/tests/desktop/vitest.config.mts"; then
  echo "ok   installed executable shows the sign-in page"
else
  echo "FAIL installed executable shows the sign-in page"
  failures=$((failures + 1))
fi

if ((failures)); then echo "package: $failures check(s) failed" >&2; exit 1; fi
echo "package: all checks passed ($deb)"
