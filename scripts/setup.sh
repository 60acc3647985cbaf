#!/usr/bin/env bash
# Installs whatever the build, the tests and the demo need and is not there yet:
# Debian packages through apt-get, npm packages from the committed lock file.
# Cheap when everything is present, so every make target calls it.
set -euo pipefail
cd "$(dirname "$0")/.."

DEB_PACKAGES=(
  build-essential cmake pkg-config clang clang-format
  libwebkit2gtk-4.1-dev libgtk-3-dev libegl-dev libgles-dev
  libcpp-httplib-dev libssl-dev zlib1g-dev
  libbrotli-dev nlohmann-json3-dev libexpected-dev libsecret-1-dev libgtest-dev
  gnome-keyring gcr libsecret-tools dbus dbus-x11 xvfb xauth webkit2gtk-driver xdotool x11-utils imagemagick xdg-utils
  chromium chromium-driver nginx-light curl
  dpkg-dev desktop-file-utils appstream
  nodejs npm
  # Encodes the stand-in player's test stream (scripts/make-test-media.sh).
  ffmpeg
  # The web view's H.264 and AAC decoders for the streams (the package depends on them too).
  gstreamer1.0-libav
  # The fonts the package recommends: names and chat in every script drawn as text, not boxes.
  fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
)
# The compiler cache: builds of unchanged sources are taken from ~/.cache/ccache.
DEB_PACKAGES+=(ccache)
# `ip`, which brings up the loopback of each namespace the window suites run in (scripts/test.sh).
DEB_PACKAGES+=(iproute2)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The machine may carry its own Node.js; only ask Debian for one when there is none.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  echo "setup: installing Debian packages: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

mkdir -p .stamps
if [ ! -d node_modules ] || [ ! -f .stamps/npm ] || [ package-lock.json -nt .stamps/npm ]; then
  echo "setup: installing npm packages from package-lock.json"
  # The packages come from npm's cache (~/.npm) when it holds them: no request per package.
  npm ci --no-audit --no-fund --prefer-offline
  touch .stamps/npm
fi

# The stand-in player's test stream, encoded once into .cache/ (not committed).
scripts/make-test-media.sh
