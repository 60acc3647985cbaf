#!/usr/bin/env bash
# Size of the UI's scripts as the host embeds them: plain and Brotli (quality 11), in KB.
# Builds the UI (simulator flavour) and the player page into a temporary directory so the figures
# are of the current sources, whatever flavour ui/dist was last built for.
# QV_BENCH_BUNDLE_SOURCES=1 (or =files) also prints where each script's bytes come from, per
# package and app folder (or file), read from the source maps of a second build (sources.mts).
set -euo pipefail
cd "$(dirname "$0")/../.."

row() { printf 'ROW\t%s\t%s\t%s\t%s\t%s\n' "$@"; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

QV_SERVICE=simulator QV_UI_OUT="$out" QV_PLAYER_UI_OUT="$out/player" npm run --silent build -w ui >&2

# The entry named by index.html is the first load; the chunks after it (the workspace after
# sign-in, the shortcuts sheet, ...) and the player page's script (every player frame of the
# workspace loads it) are counted too: the guard is on every script of both builds, which includes
# everything the signed-in workspace loads.
main=$(grep -o 'src="/assets/[^"]*\.js"' "$out/index.html" | head -1 | sed 's|src="/||; s|"$||')
[ -n "$main" ] || { echo "ui-bundle: no main script in index.html" >&2; exit 1; }

# One line per script: path, plain bytes, Brotli bytes.
sizes=$(cd "$out" && node -e '
  const fs = require("fs"), zlib = require("zlib");
  for (const file of process.argv.slice(1)) {
    const data = fs.readFileSync(file);
    const packed = zlib.brotliCompressSync(data, { params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
      [zlib.constants.BROTLI_PARAM_LGWIN]: 22,
      [zlib.constants.BROTLI_PARAM_MODE]: zlib.constants.BROTLI_MODE_TEXT,
    } });
    console.log(file, data.length, packed.length);
  }
' $(cd "$out" && find assets player/assets -name '*.js' | sort))
echo "ui-bundle scripts (path, plain, brotli):" >&2
echo "$sizes" | sed 's/^/  /' >&2
if [ -n "${QV_BENCH_BUNDLE_SOURCES:-}" ]; then
  # Hidden maps leave the scripts as they are (sources.mts says so when they are not).
  QV_SERVICE=simulator QV_UI_OUT="$out/mapped" npm exec --silent -w ui -- vite build --sourcemap hidden --logLevel error >&2
  node --import tsx bench/ui-bundle/sources.mts "$out/assets" "$out/mapped/assets" "$QV_BENCH_BUNDLE_SOURCES" >&2
fi
read -r plain brotli < <(echo "$sizes" | awk -v m="$main" '$1 == m { print $2, $3 }')
read -r all_plain all_brotli < <(echo "$sizes" | awk '{ p += $2; b += $3 } END { print p, b }')

kb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1024 }'; }
row "ui main script, plain (KB)" "$(kb "$plain")" "-" "-" "-"
row "ui main script, brotli q11 (KB)" "$(kb "$brotli")" "<= 80" "-" "$(awk -v b="$brotli" 'BEGIN { printf "%.2f", b / 1024 / 80 }')"
row "ui every script of the build and the player page, brotli q11 (KB)" "$(kb "$all_brotli")" "<= 100" "-" "$(awk -v b="$all_brotli" 'BEGIN { printf "%.2f", b / 1024 / 100 }')"
