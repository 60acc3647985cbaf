#!/usr/bin/env bash
# `make test`: every suite runs and reports, also after an earlier one failed; the run fails when
# any suite failed, and ends with a table of each suite's result and time.
#
#   scripts/test.sh "<suites beside the build>" "<suites after the build>" "<window suites>"
#
# Each suite is a make target (check, test-host, ...). The UI is built first; then the host
# builds while the suites of the first list run (they need the npm packages and the built UI, not
# the executable); the second list runs once the host is built. Suites run side by side.
#
# The window suites (the third list; each also named in one of the first two) open the fixed ports,
# a display and /tmp/qv-ports.lock, so no two of them may share a network:
# - When this run may make namespaces (root, or unprivileged user namespaces), each of their jobs
#   runs in a network namespace of its own (its own loopback) with a private /tmp, TEST_WORKERS of
#   them at a time (default: a third of the cores, 1 to 6). `<target>=<folder>` makes each test file
#   in the folder a job, which the target runs given TEST_FILES; a bare `<target>` is one job.
# - Otherwise (or with TEST_NAMESPACES=no) they run one after another, each as a whole suite, as
#   they come in the lists.
#
# Each suite's output goes to $BUILD_DIR/test-logs/<target>.log (a job's to <target>/<file>.log) and
# is shown whole when it ends, so that outputs never interleave.
set -uo pipefail
cd "$(dirname "$0")/.."
beside=($1)
after=($2)
windows=($3)
logs=${BUILD_DIR:-build}/test-logs
rm -rf "$logs"
mkdir -p "$logs"
logs=$(realpath "$logs")

now() { date +%s; }
run_start=$(now)

# ---- where each suite stands: $logs/<target>.status holds "<exit status> <start> <end>"

# shown <log> <heading>: a log whole, then its heading's result line, never interleaved with another.
shown() {
  (
    flock 9
    echo "=== $2"
    cat "$1"
    read -r rc start end <"${1%.log}.status"
    echo "=== $2: $([ "$rc" -eq 0 ] && echo passed || echo "FAILED (exit $rc)") in $((end - start)) s"
  ) 9>"$logs/.output.lock"
}

# run_suite <target>: the whole suite here, in this network.
run_suite() {
  local start rc
  start=$(now)
  make -s "$1" >"$logs/$1.log" 2>&1
  rc=$?
  echo "$rc $start $(now)" >"$logs/$1.status"
  shown "$logs/$1.log" "$1"
}

is_window() {
  local entry
  for entry in "${windows[@]}"; do [ "${entry%%=*}" = "$1" ] && return 0; done
  return 1
}

# ---- namespaces for the window suites' jobs

# Inside a new namespace: its own /tmp (port lock, X sockets, temp directories) and loopback.
inside='mount --make-rprivate / && mount -t tmpfs -o mode=1777 tmpfs /tmp && ip link set lo up && exec "$@"'
# TEST_NAMESPACES=no runs them one after another anyway; =user tries user namespaces only.
isolate=()
candidates=("unshare --net --mount --fork --kill-child" "unshare --user --map-root-user --net --mount --fork --kill-child")
case ${TEST_NAMESPACES:-} in
  no) candidates=() ;;
  user) candidates=("${candidates[1]}") ;;
esac
for candidate in "${candidates[@]}"; do
  if $candidate bash -c "$inside" namespace true 2>/dev/null; then
    read -ra isolate <<<"$candidate"
    break
  fi
done
workers=${TEST_WORKERS:-$(($(nproc) / 3))}
((workers < 1)) && workers=1
[ -z "${TEST_WORKERS:-}" ] && ((workers > 6)) && workers=6

queue=$logs/.queue
: >"$queue"
# enqueue <line>...: jobs ("<target>|<file>") at the front of the queue.
enqueue() {
  (
    flock 9
    { printf '%s\n' "$@"; cat "$queue"; } >"$queue.new" && mv "$queue.new" "$queue"
  ) 9>"$queue.lock"
}
next_job() {
  (
    flock 9
    IFS= read -r line <"$queue" && sed -i 1d "$queue" && printf '%s' "$line"
  ) 9>"$queue.lock"
}

# jobs_of <target>: its jobs, the largest file first (a rough guess at the longest).
jobs_of() {
  local entry dir file
  for entry in "${windows[@]}"; do
    [ "${entry%%=*}" = "$1" ] || continue
    if [ "$entry" = "$1" ]; then
      echo "$1|"
    else
      dir=${entry#*=}
      for file in $(ls -S "$dir"/*.test.ts); do echo "$1|$file"; done
    fi
  done
}

# run_job "<target>|<file>": one job in a namespace of its own, in a process group of its own.
run_job() {
  local target=${1%%|*} file=${1#*|} name start rc pid
  name=$(basename "${file:-$target}")
  mkdir -p "$logs/$target"
  start=$(now)
  setsid "${isolate[@]}" bash -c "$inside" namespace make -s "$target" ${file:+TEST_FILES=$file} \
    >"$logs/$target/$name.log" 2>&1 &
  pid=$!
  echo "$pid" >>"$logs/.groups"
  wait "$pid"
  rc=$?
  echo "$rc $start $(now)" >"$logs/$target/$name.status"
  shown "$logs/$target/$name.log" "$target $name"
}

# A worker takes the next job until the queue is empty and closed (no jobs are to come).
worker() {
  local job
  while :; do
    job=$(next_job)
    if [ -z "$job" ]; then
      [ -e "$queue.closed" ] || { sleep 1; continue; }
      # Closed after the last jobs came: one more look finds any that came meanwhile.
      job=$(next_job)
      [ -n "$job" ] || return 0
    fi
    run_job "$job"
  done
}

# Whatever of ours still runs when the run is interrupted: the job groups and the suites.
pids=()
cleanup() {
  local pid
  [ -f "$logs/.groups" ] && for pid in $(cat "$logs/.groups"); do kill -TERM -- "-$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
}
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

if ((${#isolate[@]})); then
  echo "test: window suites side by side, $workers at a time, each job in a namespace of its own (${isolate[*]})"
else
  echo "test: window suites one after another (this run may not make namespaces)"
fi

# ---- the build, and what runs beside it

build_start=$(now)
make -s ui >"$logs/build.log" 2>&1
ui_rc=$?
serial=()  # the window suites to run one after another (no namespaces), in order
if ((${#isolate[@]})); then
  for ((i = 0; i < workers; i++)); do worker & pids+=($!); done
fi
for target in "${beside[@]}"; do
  if ! is_window "$target"; then
    run_suite "$target" & pids+=($!)
  elif [ "$ui_rc" -ne 0 ]; then
    :  # not run: the UI did not build
  elif ((${#isolate[@]})); then
    mapfile -t found < <(jobs_of "$target")
    enqueue "${found[@]}"
  else
    serial+=("$target")
  fi
done
# The window suites beside the build, one after another, when there are no namespaces.
run_serial() { local t; for t in "$@"; do run_suite "$t"; done; }
serial_pid=""
if ((${#serial[@]})); then run_serial "${serial[@]}" & serial_pid=$!; pids+=($!); fi

build_rc=$ui_rc
[ "$build_rc" -eq 0 ] && { make -s host >>"$logs/build.log" 2>&1; build_rc=$?; }
echo "$build_rc $build_start $(now)" >"$logs/build.status"
if [ "$build_rc" -eq 0 ]; then
  (flock 9; echo "=== build: passed in $(($(now) - build_start)) s") 9>"$logs/.output.lock"
else
  shown "$logs/build.log" build
fi

# ---- after the build

serial=()
if [ "$build_rc" -eq 0 ]; then
  late=()
  for target in "${after[@]}"; do
    if ! is_window "$target"; then
      run_suite "$target" & pids+=($!)
    elif ((${#isolate[@]})); then
      mapfile -t found < <(jobs_of "$target")
      late+=("${found[@]}")
    else
      serial+=("$target")
    fi
  done
  ((${#late[@]})) && enqueue "${late[@]}"
fi
touch "$queue.closed"
if ((${#serial[@]})); then
  # After the window suites that ran beside the build.
  [ -n "$serial_pid" ] && wait "$serial_pid"
  run_serial "${serial[@]}" & pids+=($!)
fi
wait

# ---- the table

# result_of <target>: "<result> <seconds>", a split suite's over all its jobs (from its first
# start to its last end).
result_of() {
  local rc start end first="" last="" failed=0 found=0 status
  if [ -f "$logs/$1.status" ]; then
    read -r rc start end <"$logs/$1.status"
    [ "$rc" -eq 0 ] && echo "passed $((end - start))" || echo "FAILED $((end - start))"
    return
  fi
  for status in "$logs/$1"/*.status; do
    [ -f "$status" ] || continue
    read -r rc start end <"$status"
    found=$((found + 1))
    [ "$rc" -eq 0 ] || failed=1
    if [ -z "$first" ] || ((start < first)); then first=$start; fi
    if [ -z "$last" ] || ((end > last)); then last=$end; fi
  done
  local expected
  expected=$(jobs_of "$1" | wc -l)
  if ((found == 0)); then
    echo "not-run 0"
  elif ((failed || found < expected)); then
    echo "FAILED $((last - first))"
  else
    echo "passed $((last - first))"
  fi
}

failed=0
echo
echo "suite              result    seconds"
for target in build "${beside[@]}" "${after[@]}"; do
  read -r result took < <(result_of "$target")
  case $result in
    passed) ;;
    not-run) result="not run"; failed=1 ;;
    *) failed=1 ;;
  esac
  printf '%-18s %-9s %7s\n' "$target" "$result" "$took"
done
echo "total: $(($(now) - run_start)) s (logs in $logs/)"
exit "$failed"
