#!/usr/bin/env bash
# Player sizes from the real stylesheet: for each window size and each layout (its full number of
# streams), the player's size in a tile with chat beside it and with chat folded, and how many of
# the stand-in players play (they start only at 400x300 or more). Report rows on stdout, the full
# table on stderr. Uses ephemeral ports only.
set -euo pipefail
cd "$(dirname "$0")/../../simulator"
exec node --import tsx ../bench/layout/drive.mts
