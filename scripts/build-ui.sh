#!/usr/bin/env bash
# Builds the web UI for the chosen service flavour (QV_SERVICE: simulator or twitch).
set -euo pipefail
cd "$(dirname "$0")/.."
npm run --silent build -w ui
