#!/usr/bin/env bash
# The real-service flavour of the UI (QV_SERVICE=twitch) builds, talks to the service's own hosts,
# and holds nothing of the simulator: none of its loopback addresses, ports or its client id. Both
# pages are looked into, every file of their builds (scripts, styles, the page and its policy): the
# app page and the player page, which loads the service's player script.
# Built into directories of their own, so the UI the host embeds is left as it is.
set -uo pipefail
cd "$(dirname "$0")/../.."
out=$(mktemp -d /tmp/qv-flavour-XXXXXX)
trap 'rm -rf "$out"' EXIT
client_id=abcdefghijklmnopqrstuvwxyz0123
export QV_SERVICE=twitch QV_TWITCH_CLIENT_ID=$client_id QV_UI_OUT=$out/app QV_PLAYER_UI_OUT=$out/player
for config in vite.config.ts vite.player.config.ts; do
  if ! (cd ui && timeout 600 node ../node_modules/vite/bin/vite.js build -c "$config" --logLevel error); then
    echo "FAIL the twitch flavour of the UI does not build ($config)"
    exit 1
  fi
done
failures=0
# expect <page> <what> <yes|no> <fixed string>
expect() {
  if grep -rqF -- "$4" "$out/$1"; then found=yes; else found=no; fi
  if [ "$found" = "$3" ]; then echo "ok   $1: $2"; else echo "FAIL $1: $2"; failures=$((failures + 1)); fi
}
for page in app player; do
  [ -f "$out/$page/index.html" ] || { echo "FAIL $page: no index.html in its build"; failures=$((failures + 1)); }
done
expect app "holds the service's API address" yes "https://api.twitch.tv/helix"
expect app "holds the client id it was built with" yes "$client_id"
expect player "loads the service's player script" yes "https://player.twitch.tv/js/embed/v1.js"
sim_host=$(node -p 'require("./simulator/ports.json").host')
sim_id=$(node -p 'require("./simulator/ports.json").clientId')
ports=$(node -p 'Object.entries(require("./simulator/ports.json")).filter(([, v]) => typeof v === "number").map(([, v]) => v).join(" ")')
for page in app player; do
  expect "$page" "holds no simulator host ($sim_host)" no "$sim_host"
  expect "$page" "holds no simulator client id" no "$sim_id"
  for port in $ports; do expect "$page" "holds no simulator port $port" no ":$port"; done
done
exit $((failures > 0))
