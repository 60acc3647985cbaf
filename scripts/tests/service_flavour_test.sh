#!/usr/bin/env bash
# The real-service flavour of the UI (QV_SERVICE=twitch) builds, talks to the service's own hosts,
# and holds nothing of the simulator: none of its loopback addresses, ports or its client id.
# Built into a directory of its own, so the UI the host embeds is left as it is.
set -uo pipefail
cd "$(dirname "$0")/../.."
out=$(mktemp -d /tmp/qv-flavour-XXXXXX)
trap 'rm -rf "$out"' EXIT
client_id=abcdefghijklmnopqrstuvwxyz0123
if ! QV_SERVICE=twitch QV_TWITCH_CLIENT_ID=$client_id QV_UI_OUT=$out \
  timeout 600 node node_modules/vite/bin/vite.js build ui --logLevel error; then
  echo "FAIL the twitch flavour of the UI does not build"
  exit 1
fi
bundle=$(find "$out" -type f \( -name '*.js' -o -name '*.html' -o -name '*.css' \) -print0 | xargs -0 cat)
failures=0
expect() {  # expect <what> <yes|no> <fixed string>
  if grep -qF -- "$3" <<<"$bundle"; then found=yes; else found=no; fi
  if [ "$found" = "$2" ]; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}
expect "holds the service's API address" yes "https://api.twitch.tv/helix"
expect "holds the client id it was built with" yes "$client_id"
sim_host=$(node -p 'require("./simulator/ports.json").host')
sim_id=$(node -p 'require("./simulator/ports.json").clientId')
expect "holds no simulator host ($sim_host)" no "$sim_host"
expect "holds no simulator client id" no "$sim_id"
for port in $(node -p 'Object.entries(require("./simulator/ports.json")).filter(([, v]) => typeof v === "number").map(([, v]) => v).join(" ")'); do
  expect "holds no simulator port $port" no ":$port"
done
exit $((failures > 0))
