#!/usr/bin/env bash
# Builds the web UI into ui/dist and its player page into ui/dist-player for the chosen service flavour:
#   QV_SERVICE=simulator (default)  the local simulator's loopback hosts
#   QV_SERVICE=twitch               the real service; needs QV_TWITCH_CLIENT_ID (30 a-z0-9)
# Skips the build when neither the sources nor the flavour changed since the last one, so the
# host (which embeds ui/dist) is not rebuilt for nothing; a change of flavour always rebuilds.
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${QV_SERVICE:-simulator}
case "$flavour" in
  simulator) ;;
  twitch)
    if ! [[ ${QV_TWITCH_CLIENT_ID:-} =~ ^[a-z0-9]{30}$ ]]; then
      echo "build-ui: the twitch build needs TWITCH_CLIENT_ID (QV_TWITCH_CLIENT_ID): 30 lower-case letters and digits" >&2
      exit 1
    fi ;;
  *) echo "build-ui: SERVICE must be simulator or twitch, not '$flavour'" >&2; exit 1 ;;
esac

# What the build depends on: every UI source, the simulator's addresses, the lock file and the
# flavour (with a digest of the client id, never the id itself).
fingerprint=$(
  {
    echo "flavour=$flavour"
    [ "$flavour" = twitch ] && printf '%s' "$QV_TWITCH_CLIENT_ID" | sha256sum
    find ui -path ui/node_modules -prune -o -path ui/dist -prune -o -path ui/dist-player -prune -o -path ui/tests -prune -o \
      -type f ! -name '*.test.ts' ! -name '*.test.tsx' -print0 | sort -z | xargs -0 sha256sum
    sha256sum simulator/ports.json package-lock.json
  } | sha256sum | cut -d' ' -f1
)
stamp=.stamps/ui-build
mkdir -p .stamps
if [ -f ui/dist/index.html ] && [ -f ui/dist-player/index.html ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$fingerprint" ]; then
  exit 0
fi
rm -f "$stamp"
npm run --silent build -w ui
echo "$fingerprint" >"$stamp"
