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
# The figure column is as wide as the longest figure name.
width=$(cut -f2 "$rows" | awk '{ if (length($0) > w) w = length($0) } END { print (w > 58 ? w : 58) }')
printf "%-${width}s %16s %14s %16s %8s\n" figure value goal baseline ratio
printf '%*s\n' $((width + 58)) '' | tr ' ' -
cut -f2- "$rows" | while IFS=$'\t' read -r fig val goal base ratio; do
  printf "%-${width}s %16s %14s %16s %8s\n" "$fig" "$val" "$goal" "$base" "$ratio"
done
