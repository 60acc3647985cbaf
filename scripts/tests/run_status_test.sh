#!/usr/bin/env bash
# scripts/run.sh (behind `make run`) ends with the app's own exit status: a failed start (101)
# or a crash is never reported as success. A stand-in app exits as told.
set -uo pipefail
cd "$(dirname "$0")/../.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/app" <<'SH'
#!/bin/sh
case "$1" in kill) kill -KILL $$ ;; *) exit "$1" ;; esac
SH
chmod +x "$tmp/app"
failures=0
for case in "0 0" "101 101" "3 3" "kill 137"; do
  set -- $case
  # A display and a bus are given, so run.sh starts neither.
  APP="$tmp/app" DISPLAY=:none DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent scripts/run.sh "$1" >/dev/null 2>&1
  got=$?
  if [ "$got" = "$2" ]; then echo "ok   app exits $1 -> run.sh exits $got"
  else echo "FAIL app exits $1 -> run.sh exits $got, expected $2"; failures=$((failures + 1)); fi
done
exit $((failures > 0))
