#!/usr/bin/env bash
# Runs every benchmark (bench/*/bench.sh) and prints one report.
# A benchmark prints report rows on standard output as
#   ROW<TAB>figure<TAB>value<TAB>goal<TAB>baseline<TAB>ratio
# and anything else (progress, details) on standard error.
set -uo pipefail
cd "$(dirname "$0")/.."
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for b in bench/*/bench.sh; do
  [ -x "$b" ] || continue
  echo "== $(dirname "$b" | xargs basename)" >&2
  if ! "$b" | grep -P '^ROW\t' >>"$rows"; then
    printf 'ROW\t%s\tFAILED\t-\t-\t-\n' "$(dirname "$b" | xargs basename)" >>"$rows"
  fi
done
echo
printf '%-58s %16s %14s %16s %8s\n' figure value goal baseline ratio
printf '%.0s-' {1..116}; echo
cut -f2- "$rows" | while IFS=$'\t' read -r fig val goal base ratio; do
  printf '%-58s %16s %14s %16s %8s\n' "$fig" "$val" "$goal" "$base" "$ratio"
done
