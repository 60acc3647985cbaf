#!/usr/bin/env bash
# Size of the UI's main script as the host embeds it: plain and Brotli (quality 11), in KB.
# Builds the UI (simulator flavour) into a temporary directory so the figure is of the current
# sources, whatever flavour ui/dist was last built for.
set -euo pipefail
cd "$(dirname "$0")/../.."

row() { printf 'ROW\t%s\t%s\t%s\t%s\t%s\n' "$@"; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

QV_SERVICE=simulator QV_UI_OUT="$out" npm run --silent build -w ui >&2

# The entry named by index.html; lazily loaded chunks are not part of the first load.
main=$(grep -o 'src="/assets/[^"]*\.js"' "$out/index.html" | head -1 | sed 's|src="/||; s|"$||')
[ -n "$main" ] || { echo "ui-bundle: no main script in index.html" >&2; exit 1; }

read -r plain brotli < <(node -e '
  const fs = require("fs"), zlib = require("zlib");
  const data = fs.readFileSync(process.argv[1]);
  const packed = zlib.brotliCompressSync(data, { params: {
    [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
    [zlib.constants.BROTLI_PARAM_LGWIN]: 22,
    [zlib.constants.BROTLI_PARAM_MODE]: zlib.constants.BROTLI_MODE_TEXT,
  } });
  console.log(data.length, packed.length);
' "$out/$main")
echo "ui-bundle: $main: $plain bytes plain, $brotli bytes brotli" >&2

kb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1024 }'; }
row "ui main script, plain (KB)" "$(kb "$plain")" "-" "-" "-"
row "ui main script, brotli q11 (KB)" "$(kb "$brotli")" "<= 80" "-" "$(awk -v b="$brotli" 'BEGIN { printf "%.2f", b / 1024 / 80 }')"
