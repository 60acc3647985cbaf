#!/usr/bin/env bash
# Package test: unpacks the .deb into a throw-away root (dpkg -x: no root, nothing on the
# system changes), checks what it installs and its metadata, then starts the installed
# executable in its window on a private Xvfb display, D-Bus session and keyring and waits
# for the sign-in page. Leaves nothing running.
set -uo pipefail
cd "$(dirname "$0")/../.."
deb=${1:?usage: tests/package/run.sh <package.deb>}
[ -f "$deb" ] || { echo "package: $deb not found; run 'make package'" >&2; exit 1; }

source scripts/lib/desktop-env.sh
qv_temp_dir tmp qv-package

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

# The version the build was configured with (CMake's project version, as CPack read it).
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$(dirname "$deb")/CPackConfig.cmake" 2>/dev/null)
check "the build's version is known" test -n "$version"
# The demo's package is named for the simulator: never taken for the real app.
case ${QV_SERVICE:-simulator} in
  twitch) package=quorvista other=quorvista-simulator ;;
  *) package=quorvista-simulator other=quorvista ;;
esac
check "named $package, version of the build ($version)" test "$(field Package) $(field Version)" = "$package $version"
check "conflicts with $other" test "$(field Conflicts)" = "$other"
# Whatever the builder's umask: every entry root's, directories and the executable 0755, files 0644.
check "files root-owned, 0644; executables and directories 0755" bash -c '
  dpkg-deb -c "$0" | awk '"'"'
    $2 != "root/root" { print "owner: " $0; bad = 1 }
    /^d/ && $1 != "drwxr-xr-x" { print "mode: " $0; bad = 1 }
    /^-/ && $6 == "./usr/bin/quorvista" && $1 != "-rwxr-xr-x" { print "mode: " $0; bad = 1 }
    /^-/ && $6 != "./usr/bin/quorvista" && $1 != "-rw-r--r--" { print "mode: " $0; bad = 1 }
    END { exit bad }'"'"'' "$deb"
# dpkg-shlibdeps' answer: the toolkit, the web view and the keyring library, with versions.
check "Depends names the libraries the executable links" \
  bash -c '[[ $0 == *libwebkit2gtk-4.1-0* && $0 == *libgtk-3-0* && $0 == *libsecret-1-0* && $0 == *"(>= "* ]]' "$(field Depends)"
# The decoders the web view plays the streams with: the same set the app names when they are missing.
decoders=$(grep -o "DECODER_PACKAGES = \[[^]]*\]" ui/workspace/player/videoSupport.ts | grep -o "gstreamer[a-z0-9.-]*")
check "Depends names the video decoders ($(echo $decoders))" \
  bash -c 'for p in $1; do [[ ", $0," == *", $p"[\ ,]* ]] || exit 1; done; [ -n "$1" ]' "$(field Depends)" "$decoders"
# What apt would do to install it here, without doing it: every dependency resolves.
check "installs with its dependencies (apt-get --simulate)" \
  bash -c 'out=$(timeout 120 apt-get install --simulate -q "$0" 2>&1) && grep -q "^Inst $1 " <<<"$out" || { echo "$out"; exit 1; }' "$(realpath "$deb")" "$package"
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
qv_private_home "$tmp"
export QV_APP="$app" QV_KEYRING_PASSWORD=package-test NO_AT_BRIDGE=1
qv_start_display 1600x1000 || exit 1
qv_start_bus || exit 1
qv_start_keyring "$QV_KEYRING_PASSWORD" || exit 1
# The app serves its page on the shared port 1420.
if flock /tmp/qv-ports.lock timeout --kill-after=30 600 node_modules/.bin/vitest run --root tests/package --config "$PWD/tests/desktop/vitest.config.mts"; then
  echo "ok   installed executable shows the sign-in page"
else
  echo "FAIL installed executable shows the sign-in page"
  failures=$((failures + 1))
fi

if ((failures)); then echo "package: $failures check(s) failed" >&2; exit 1; fi
echo "package: all checks passed ($deb)"
