# A private desktop for the demo, the desktop and package tests, the host's display tests and the
# window benchmarks: a virtual X display, a D-Bus session and a throw-away unlocked keyring, each
# started on request and ended when the script exits. Sourced, not run:
#
#   source scripts/lib/desktop-env.sh
#   qv_temp_dir tmp qv-desktop                  # tmp=/tmp/qv-desktop-XXXXXX, removed at exit
#   qv_private_home "$tmp"                      # throw-away HOME and XDG directories under it
#   qv_start_display 1600x1000                  # Xvfb on a free display; exports DISPLAY
#   qv_start_bus                                # exports DBUS_SESSION_BUS_ADDRESS
#   qv_start_keyring some-password              # gnome-keyring-daemon on that bus, unlocked
#   qv_on_exit 'echo done'                      # more work for the exit, run before what came earlier
#
# Each start function answers non-zero (and says why) when its program does not come up.
# Whatever is started here is ended by its pid, never by name: other people's runs on the same
# machine use the same programs. This file sets the EXIT trap (and turns INT and TERM into an exit
# so that it runs); a script that sources it registers its own exit work with qv_on_exit.

_qv_exit_work=()

# qv_on_exit <shell command>: run when the script exits; the last registered runs first.
qv_on_exit() { _qv_exit_work+=("$1"); }

_qv_exit() {
  local i
  for ((i = ${#_qv_exit_work[@]} - 1; i >= 0; i--)); do
    eval "${_qv_exit_work[i]}" || true
  done
  _qv_exit_work=()
}
trap _qv_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# True when the process is gone (or only a zombie that its parent has yet to collect).
_qv_gone() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 0
  [[ $state == Z* ]]
}

# qv_end_pid <pid>: TERM, KILL after 5 s if still there; collects it when it is our child.
qv_end_pid() {
  local pid=$1 _
  [ -n "$pid" ] || return 0
  if kill -TERM "$pid" 2>/dev/null; then
    for _ in $(seq 50); do _qv_gone "$pid" && break; sleep 0.1; done
    _qv_gone "$pid" || kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
  return 0
}

# qv_temp_dir <variable> [prefix]: a new private directory under /tmp in <variable>, removed at
# exit. (It sets a variable rather than printing the name: registered in a $(...) subshell, the
# removal would be lost.)
qv_temp_dir() {
  local made
  made=$(mktemp -d "/tmp/${2:-qv-env}-XXXXXX") || return 1
  chmod 700 "$made"
  qv_on_exit "rm -rf '$made'"
  printf -v "$1" %s "$made"
}

_qv_own_dir() {
  if [ -z "${_qv_dir:-}" ]; then
    _qv_dir=$(mktemp -d /tmp/qv-env-XXXXXX) || return 1
    qv_on_exit "rm -rf '$_qv_dir'"
  fi
}

# qv_private_home <dir>: HOME and the XDG data, config, cache and runtime directories under <dir>,
# exported, so nothing of the user's is read or written (the web view's storage, the keyring, the
# single-instance socket).
qv_private_home() {
  local dir=$1
  mkdir -p "$dir"/{home,cache,data,config,runtime} || return 1
  chmod 700 "$dir/runtime"
  export HOME="$dir/home" XDG_CACHE_HOME="$dir/cache" XDG_DATA_HOME="$dir/data" \
    XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime"
}

# qv_start_display [WIDTHxHEIGHT]: Xvfb on a display number it finds free itself (-displayfd),
# default 1600x1000 at 24 bits; exports DISPLAY and QV_XVFB_PID.
qv_start_display() {
  local size=${1:-1600x1000} number=""
  _qv_own_dir || return 1
  rm -f "$_qv_dir/display"
  mkfifo "$_qv_dir/display" || return 1
  # Xvfb writes the display's number once it accepts connections; if it fails to start, it closes
  # the pipe and the read ends empty.
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$_qv_dir/display" >/dev/null 2>"$_qv_dir/xvfb.log" &
  QV_XVFB_PID=$!
  qv_on_exit "qv_end_pid $QV_XVFB_PID"
  read -r -t 30 number <"$_qv_dir/display"
  if [ -z "$number" ]; then
    echo "desktop-env: Xvfb did not start:" >&2
    tail -n 5 "$_qv_dir/xvfb.log" | sed 's/^/  /' >&2
    return 1
  fi
  export DISPLAY=":$number" QV_XVFB_PID
}

# Pids of the processes that own <name> on our bus.
_qv_bus_owner() {
  timeout 10 gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "$1" 2>/dev/null |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}

# Ends the bus and what lives on it: the keyring and the accessibility bus launcher outlive a bus
# by themselves, and services the bus started for a call are its children.
_qv_end_bus() {
  local bus_pid=$1 name pid
  for name in org.freedesktop.secrets org.a11y.Bus; do
    pid=$(_qv_bus_owner "$name")
    [ -n "$pid" ] && qv_end_pid "$pid"
  done
  for pid in $(ps -o pid= --ppid "$bus_pid" 2>/dev/null); do qv_end_pid "$pid"; done
  qv_end_pid "$bus_pid"
}

# qv_start_bus: a private D-Bus session; exports DBUS_SESSION_BUS_ADDRESS and QV_BUS_PID.
qv_start_bus() {
  local address="" pid
  _qv_own_dir || return 1
  rm -f "$_qv_dir/bus"
  mkfifo "$_qv_dir/bus" || return 1
  # Not forked away, so that it is our child: its pid is known and its exit collected.
  dbus-daemon --session --nofork --print-address=3 3>"$_qv_dir/bus" >/dev/null 2>>"$_qv_dir/bus.log" &
  pid=$!
  read -r -t 30 address <"$_qv_dir/bus"
  if [ -z "$address" ]; then
    qv_end_pid "$pid"
    echo "desktop-env: dbus-daemon did not start:" >&2
    tail -n 5 "$_qv_dir/bus.log" | sed 's/^/  /' >&2
    return 1
  fi
  qv_on_exit "DBUS_SESSION_BUS_ADDRESS='$address' _qv_end_bus $pid"
  QV_BUS_PID=$pid
  export DBUS_SESSION_BUS_ADDRESS="$address" QV_BUS_PID
}

# qv_start_keyring <password> [data directory]: gnome-keyring-daemon's Secret Service on the bus,
# its login keyring unlocked with <password> (and created with it the first time). The keyring
# lives under the data directory (default $XDG_DATA_HOME). Needs qv_start_bus (or a bus) first.
qv_start_keyring() {
  local password=$1 data=${2:-${XDG_DATA_HOME:-$HOME/.local/share}} pid
  _qv_own_dir || return 1
  # In the foreground, so that its pid is ours; the password on standard input, without a newline.
  XDG_DATA_HOME="$data" gnome-keyring-daemon --foreground --unlock --components=secrets \
    < <(printf %s "$password") >/dev/null 2>>"$_qv_dir/keyring.log" &
  pid=$!
  qv_on_exit "qv_end_pid $pid"
  if ! gdbus wait --session --timeout 30 org.freedesktop.secrets || ! kill -0 "$pid" 2>/dev/null; then
    echo "desktop-env: gnome-keyring-daemon did not start:" >&2
    tail -n 5 "$_qv_dir/keyring.log" | sed 's/^/  /' >&2
    return 1
  fi
}

# qv_run_drive <name> <drive.mts under bench/>: runs a window benchmark's drive in the simulator's
# folder once it holds the port lock (it starts the simulator and the app on the fixed ports), in a
# process group of its own so that whatever of the run is left at exit is ended with it. Answers
# the drive's status and says on standard error when it failed.
qv_run_drive() {
  local name=$1 drive=$2 pid rc
  echo "$name: waiting for the port lock (/tmp/qv-ports.lock)" >&2
  setsid flock /tmp/qv-ports.lock sh -c 'cd simulator && exec node --import tsx "../$0"' "$drive" &
  pid=$!
  qv_on_exit "kill -- -$pid 2>/dev/null; wait $pid 2>/dev/null"
  wait "$pid"
  rc=$?
  [ "$rc" -eq 0 ] || echo "$name: failed (exit $rc)" >&2
  return "$rc"
}
