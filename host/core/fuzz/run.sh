#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   host/core/fuzz/run.sh [seconds-per-target]   (default 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${FUZZ_OUT:-$root/build/fuzz}
seconds=${1:-60}
targets=(request_path_fuzz request_head_fuzz nettop_parser_fuzz
         bridge_message_fuzz proc_stat_fuzz sock_diag_answer_fuzz second_launch_fuzz)
mkdir -p "$out"

# A build of its own (see fuzz/CMakeLists.txt); its output only when it fails.
if ! { cmake -S "$root" -B "$out" -DQV_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug \
         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ &&
       cmake --build "$out" -j2 --target "${targets[@]}"; } >"$out/build.log" 2>&1; then
  tail -40 "$out/build.log" >&2
  exit 1
fi

for target in "${targets[@]}"; do
  mkdir -p "$out/corpus/$target"
  echo "fuzz: $target for ${seconds}s" >&2
  "$out/$target" -max_total_time="$seconds" -max_len=4096 "$out/corpus/$target" 2>"$out/$target.log" ||
    { tail -40 "$out/$target.log" >&2; exit 1; }
  tail -2 "$out/$target.log" >&2
done
