#!/usr/bin/env bash
# `make soak`: an evening in the app's real window (drive.mts says what happens and what is measured).
# QV_SOAK_MINUTES sets the length (default 60). Not part of `make bench` or `make test`. Runs a copy
# of the test build, so that a build made meanwhile does not change the app under measurement. Holds
# the port lock for the whole run. Rows on stdout as one table, progress on stderr.
set -uo pipefail
cd "$(dirname "$0")/../.."
source bench/lib/window-bench.sh
qv_window_bench soak 1920x1080 || exit 1
mkdir -p "$tmp/bin"
cp "$APP" "$tmp/bin/quorvista-test" || exit 1
export QV_APP="$tmp/bin/quorvista-test"

rows="$tmp/rows"
qv_run_drive soak bench/soak/drive.mts >"$rows"
rc=$?
printf "%-66s %18s %12s %22s %6s\n" figure value goal baseline ratio
printf '%*s\n' 128 '' | tr ' ' -
grep -P '^ROW\t' "$rows" | cut -f2- | while IFS=$'\t' read -r fig val goal base ratio; do
  printf "%-66s %18s %12s %22s %6s\n" "$fig" "$val" "$goal" "$base" "$ratio"
done
exit "$rc"
