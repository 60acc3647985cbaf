#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   host/core/fuzz/run.sh [seconds-per-target]   (default 60)
set -euo pipefail
cd "$(dirname "$0")"
core=..
out=${FUZZ_OUT:-$(cd ../../.. && pwd)/build/fuzz}
seconds=${1:-60}
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$core/include" $(pkg-config --cflags libbrotlidec libbrotlienc nlohmann_json 2>/dev/null || true))
libs=($(pkg-config --libs libbrotlidec libbrotlienc))

clang++ "${flags[@]}" request_path_fuzz.cpp "$core/src/page_request.cpp" "$core/src/content_type.cpp" \
  "$core/src/assets.cpp" "$core/src/utf8.cpp" "${libs[@]}" -o "$out/request_path_fuzz"
clang++ "${flags[@]}" request_head_fuzz.cpp "$core/src/http_request_head.cpp" -o "$out/request_head_fuzz"
clang++ "${flags[@]}" nettop_parser_fuzz.cpp "$core/src/traffic_parse.cpp" "$core/src/utf8.cpp" \
  -o "$out/nettop_parser_fuzz"

for target in request_path_fuzz request_head_fuzz nettop_parser_fuzz; do
  mkdir -p "$out/corpus/$target"
  echo "fuzz: $target for ${seconds}s" >&2
  "$out/$target" -max_total_time="$seconds" -max_len=4096 "$out/corpus/$target" 2>"$out/$target.log" ||
    { tail -40 "$out/$target.log" >&2; exit 1; }
  tail -2 "$out/$target.log" >&2
done
