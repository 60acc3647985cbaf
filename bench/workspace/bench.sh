#!/usr/bin/env bash
# Memory of the workspace in Chromium against the simulator: the page's JS heap and DOM size with
# nine tiles open, and how much of the heap the nine tiles took comes back within 60 s of removing
# them all. Report rows on stdout, details on stderr. Uses ephemeral ports only.
set -euo pipefail
cd "$(dirname "$0")/../../simulator"
exec node --import tsx ../bench/workspace/drive.mts
