#!/usr/bin/env bash
# Start-up benchmark: process start -> first paint of the page (median of RUNS
# cold starts) and the PSS of all the app's processes once the page shows, for
# the app and for a bare WebKitGTK window (bare_window.c) loading the same page
# from a plain static server on the same address. Runs on its own Xvfb.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
RUNS=${RUNS:-10}
APP="$ROOT/${BUILD_DIR:-build}/host/quorvista"
[ -x "$APP" ] || { echo "startup: $APP not built" >&2; exit 1; }

source scripts/lib/desktop-env.sh
if [ -z "${QV_BENCH_INSIDE:-}" ]; then
  # Throw-away HOME/XDG directories, a display, a D-Bus session and a keyring: a desktop session
  # has its keyring running and unlocked, and the page reads the tokens at start-up, so the bench
  # has one too rather than timing its launch.
  qv_temp_dir tmp qv-bench-startup
  qv_private_home "$tmp"
  export NO_AT_BRIDGE=1 QV_BENCH_TMP="$tmp"
  qv_start_display 1600x1000 || exit 1
  qv_start_bus || exit 1
  qv_start_keyring bench-password || exit 1
  # Port 1420 is shared with every engineer's runs.
  QV_BENCH_INSIDE=1 flock /tmp/qv-ports.lock "$0" "$@"
  exit $?
fi

tmp=$QV_BENCH_TMP
server_pid=""
qv_on_exit 'qv_end_pid "$server_pid"'

cc -O2 -o "$tmp/paint_watch" bench/startup/paint_watch.c -lX11 || exit 1
cc -O2 -o "$tmp/bare_window" bench/startup/bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0) || exit 1

descendants() {  # pid and every process below it
  local all=("$1") i=0 p
  while [ $i -lt ${#all[@]} ]; do
    for p in $(ps -o pid= --ppid "${all[$i]}" 2>/dev/null); do all+=("$p"); done
    i=$((i + 1))
  done
  echo "${all[@]}"
}
pss_kib() {
  local total=0 p v
  for p in $(descendants "$1"); do
    v=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null)
    total=$((total + ${v:-0}))
  done
  echo $total
}
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
end_process() {  # not our child (paint_watch started it): poll until gone
  kill -TERM "$1" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null
  sleep 0.2
}

# One start: prints "paint_ms pss_kib rss_kib".
measure() {
  local out pid paint pss rss
  out=$("$tmp/paint_watch" 700 500 2500 "$@")
  pid=$(sed -n 's/^pid //p' <<<"$out")
  paint=$(sed -n 's/^paint_ms //p' <<<"$out")
  pss=$(pss_kib "$pid")
  rss=$(rss_kib "$pid")
  end_process "$pid"
  echo "$paint $pss $rss"
}

: >"$tmp/app" ; : >"$tmp/bare"
for i in $(seq "$RUNS"); do
  read -r a_paint a_pss a_rss <<<"$(measure "$APP")"
  echo "$a_paint $a_pss $a_rss" >>"$tmp/app"
  node --import tsx tests/support/serve-pages.ts "$ROOT/ui/dist" 1420 >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 150); do (: </dev/tcp/localhost/1420) 2>/dev/null && break; sleep 0.1; done
  read -r b_paint b_pss b_rss <<<"$(measure "$tmp/bare_window" http://localhost:1420/)"
  echo "$b_paint $b_pss $b_rss" >>"$tmp/bare"
  kill "$server_pid"; wait "$server_pid" 2>/dev/null; server_pid=""
  echo "startup: run $i: app ${a_paint} ms $((a_pss / 1024)) MiB; bare ${b_paint} ms $((b_pss / 1024)) MiB" >&2
done

median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
col() { awk -v c="$2" '{print $c}' "$1" | median; }
app_paint=$(col "$tmp/app" 1); bare_paint=$(col "$tmp/bare" 1)
app_pss=$(col "$tmp/app" 2); bare_pss=$(col "$tmp/bare" 2)
app_rss=$(col "$tmp/app" 3)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf (b > 0) ? "%.2f" : "-", a / b}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.0f MiB", k / 1024}'; }

printf 'ROW\t%s\t%s\t%s\t%s\t%s\n' \
  "start -> first paint, median of $RUNS (app vs bare WebKitGTK)" "${app_paint} ms" "<= 1.2x bare" \
  "${bare_paint} ms" "$(ratio "$app_paint" "$bare_paint")"
printf 'ROW\t%s\t%s\t%s\t%s\t%s\n' \
  "PSS of all processes, page shown (app vs bare)" "$(mib "$app_pss")" "<= 1.15x bare" \
  "$(mib "$bare_pss")" "$(ratio "$app_pss" "$bare_pss")"
printf 'ROW\t%s\t%s\t%s\t%s\t%s\n' "host process RSS alone (app)" "$(mib "$app_rss")" "-" "-" "-"
