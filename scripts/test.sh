#!/usr/bin/env bash
# `make test`: every suite runs and reports, also after an earlier one failed; the run fails when
# any suite failed, and ends with a table of each suite's result and time.
#
#   scripts/test.sh "<suites beside the build>" "<suites after the build>"
#
# Each suite is a make target (test-lint, test-host, ...). The first list runs while the host
# builds (those suites need the npm packages and the built UI, not the executable); the second
# runs after the build, one suite at a time, since the window suites share the display's fixed
# ports and must never run together. Adding a suite: a make target, named in one of the two lists
# in the Makefile.
#
# Each suite's output goes to $BUILD_DIR/test-logs/<target>.log; the suites after the build also
# show theirs as they run, the ones beside it when they end (so that the two never interleave).
set -uo pipefail
cd "$(dirname "$0")/.."
beside=($1)
after=($2)
logs=${BUILD_DIR:-build}/test-logs
rm -rf "$logs"
mkdir -p "$logs"

declare -A status seconds
order=()

# run_suite <target> <show live: yes|no>
run_suite() {
  local target=$1 live=$2 start rc
  start=$SECONDS
  if [ "$live" = yes ]; then
    echo "=== $target"
    make -s "$target" 2>&1 | tee "$logs/$target.log"
    rc=${PIPESTATUS[0]}
  else
    make -s "$target" >"$logs/$target.log" 2>&1
    rc=$?
    echo "=== $target"
    cat "$logs/$target.log"
  fi
  echo "=== $target: $([ "$rc" -eq 0 ] && echo passed || echo "FAILED (exit $rc)") in $((SECONDS - start)) s"
  echo "$rc $((SECONDS - start))" >"$logs/$target.status"
}

record() {  # record <target>: the result run_suite left
  local rc took
  order+=("$1")
  if [ -f "$logs/$1.status" ] && read -r rc took <"$logs/$1.status"; then
    status[$1]=$rc seconds[$1]=$took
  else
    status[$1]="not run" seconds[$1]=0
  fi
}

# The host build, beside the first list.
build_start=$SECONDS
make -s host >"$logs/build.log" 2>&1 &
build_pid=$!

for target in "${beside[@]}"; do run_suite "$target" no; done

wait "$build_pid"
build_rc=$?
if [ "$build_rc" -eq 0 ]; then
  echo "=== build: passed in $((SECONDS - build_start)) s"
else
  echo "=== build: FAILED (exit $build_rc)"
  cat "$logs/build.log"
fi
echo "$build_rc $((SECONDS - build_start))" >"$logs/build.status"

record build
for target in "${beside[@]}"; do record "$target"; done
for target in "${after[@]}"; do
  [ "$build_rc" -eq 0 ] && run_suite "$target" yes
  record "$target"
done

failed=0
echo
echo "suite              result    seconds"
for target in "${order[@]}"; do
  case ${status[$target]} in
    0) result=passed ;;
    "not run") result="not run"; failed=1 ;;
    *) result=FAILED; failed=1 ;;
  esac
  printf '%-18s %-9s %7s\n' "$target" "$result" "${seconds[$target]}"
done
echo "total: $SECONDS s (logs in $logs/)"
exit "$failed"
