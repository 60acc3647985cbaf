#!/usr/bin/env bash
# The page server against Debian's nginx serving the same UI build from disk:
# requests per second, latency of a full page load (every file of the build:
# the index page, then all the others at once over up to six fresh connections,
# as a browser loads them), and the executable's stripped size.
# Report rows on stdout, everything else on stderr.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
DIST=${QV_UI_DIST:-ui/dist}
SECONDS_PER_RUN=${BENCH_SECONDS:-3}
LOADS=${BENCH_LOADS:-300}

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

row() { printf 'ROW\t%s\t%s\t%s\t%s\t%s\n' "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
free_port() {  # a port nothing listens on (nginx then fails loudly if it was taken meanwhile)
  local p
  while :; do
    p=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}

cmake --build "$BUILD_DIR" --target qv_serve_pages qv_bench_page_server_load -j2 >&2
load="$BUILD_DIR/bench/page-server-load"

# Every file of the build, index first, as the window would fetch them.
mapfile -t paths < <(cd "$DIST" && find . -type f ! -name index.html | sed 's|^\.||' | sort)
paths=(/ "${paths[@]}")
echo "files: ${paths[*]}" >&2

# Our page server, embedding the same build.
"$BUILD_DIR/host/core/qv_serve_pages" 0 >"$work/port" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
ours=$(cat "$work/port")

# nginx, run as our own process with a throw-away configuration.
theirs=$(free_port)
root=$(cd "$DIST" && pwd)
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
$( [ "$(id -u)" = 0 ] && echo "user root;" )
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 256; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  sendfile on;
  gzip off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$theirs;
    root $root;
    index index.html;
    add_header Cache-Control no-cache;
  }
}
CONF
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>&2 &
pids+=($!)
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$theirs") 2>/dev/null && break
  sleep 0.1
done

# Warm both up; page loads take turns between the two servers.
"$load" "$ours" pages "$theirs" 20 "${paths[@]}" >/dev/null
read -r our_med our_p95 their_med their_p95 < <("$load" "$ours" pages "$theirs" "$LOADS" "${paths[@]}")
our_rps=$("$load" "$ours" rps "$SECONDS_PER_RUN" 4 "${paths[@]}")
their_rps=$("$load" "$theirs" rps "$SECONDS_PER_RUN" 4 "${paths[@]}")
echo "page server: $our_rps req/s, page load median $our_med ms, p95 $our_p95 ms" >&2
echo "nginx:       $their_rps req/s, page load median $their_med ms, p95 $their_p95 ms" >&2

row "page server requests/s (all files, 4 connections)" "$our_rps" "-" "nginx $their_rps" "$(ratio "$our_rps" "$their_rps")"
# A guard, not a race with nginx: the app's answers carry no caching headers by design (every
# launch serves the build it embeds), which is what separates the two; nginx stays for reference.
row "page server full page load median (ms)" "$our_med" "<= 5" "nginx $their_med" "$(ratio "$our_med" 5)"
row "page server full page load p95 (ms)" "$our_p95" "<= 5" "nginx $their_p95" "$(ratio "$our_p95" 5)"

exe="$BUILD_DIR/host/quorvista"
if [ -x "$exe" ]; then
  strip -o "$work/quorvista.stripped" "$exe"
  size=$(stat -c %s "$work/quorvista.stripped")
  row "quorvista executable, stripped, with assets (MB)" "$(awk -v s="$size" 'BEGIN { printf "%.2f", s / 1048576 }')" "<= 3" "-" "-"
else
  echo "no executable at $exe: size not measured" >&2
  row "quorvista executable, stripped, with assets (MB)" "missing" "<= 3" "-" "-"
fi
