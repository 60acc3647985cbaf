#!/usr/bin/env bash
# `make check`: the type check of every TypeScript package (one root tsconfig.json: the UI, the
# simulator, tests/, bench/), ESLint over all of them (eslint.config.js), and the formatters in
# check mode: Prettier (.prettierrc) and clang-format (.clang-format). Every step runs and reports,
# also after an earlier one failed; the check fails when any failed. `make format` applies both
# formatters to the same files.
#
#   scripts/check.sh [types|lint|prettier|clang-format]...   (default: all four)
set -uo pipefail
cd "$(dirname "$0")/.." || exit
bin=node_modules/.bin

# The files each formatter owns: what git tracks, in the formatter's languages.
prettier_files() { git ls-files -z '*.ts' '*.tsx' '*.mts' '*.mjs' '*.js' '*.css' '*.html' '*.json' ':!:package-lock.json'; }
cpp_files() { git ls-files -z '*.cpp' '*.hpp' '*.h' '*.c'; }

step_types() { "$bin/tsc" -p tsconfig.json; }
step_lint() { "$bin/eslint" --max-warnings 0 .; }
step_prettier() { prettier_files | xargs -0 -r "$bin/prettier" --check --log-level warn; }
# clang-format shows every line it would change; the files are enough here.
step_clang-format() {
  local out files
  out=$(cpp_files | xargs -0 -r clang-format --dry-run --Werror --style=file 2>&1) && return 0
  files=$(grep -oP '^[^:\s]+(?=:\d+:\d+: error: code should be clang-formatted)' <<<"$out" | sort -u)
  if [ -n "$files" ]; then sed 's/$/: not formatted by .clang-format/' <<<"$files"; else echo "$out"; fi
  return 1
}

case ${1:-} in
  --format)
    # `make format`: both formatters write.
    prettier_files | xargs -0 -r "$bin/prettier" --write --log-level warn
    cpp_files | xargs -0 -r clang-format -i --style=file
    exit
    ;;
esac

steps=("$@")
((${#steps[@]})) || steps=(types lint prettier clang-format)
failed=()
for step in "${steps[@]}"; do
  start=$(date +%s)
  if "step_$step"; then
    echo "check: $step passed in $(($(date +%s) - start)) s"
  else
    echo "check: $step FAILED"
    failed+=("$step")
  fi
done
if ((${#failed[@]})); then
  echo "check: failed: ${failed[*]}$( [[ " ${failed[*]} " == *" prettier "* || " ${failed[*]} " == *" clang-format "* ]] && echo ' (make format applies the formatters)')"
  exit 1
fi
