#!/usr/bin/env bash
# CPU of the service simulator while it generates chat for 9 channels at 200 messages/s each
# (30 s; SIM_BENCH_SECONDS and SIM_BENCH_RATE change that). Report rows on stdout, details on stderr.
set -euo pipefail
cd "$(dirname "$0")/../../simulator"
exec node --import tsx ../bench/simulator/drive.mts
