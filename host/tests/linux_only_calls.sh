#!/usr/bin/env bash
# Fails when a call, header or path that only Linux (or glibc) has appears in host
# code outside platform/linux/, so that the core and the platform-neutral pieces
# keep building on other systems. Code under `#if defined(__linux__)` or
# `#ifdef __GLIBC__` (not their #else) may use them; comments are not read.
#   linux_only_calls.sh [HOST_DIR]     (default: the host/ folder beside this script)
set -euo pipefail
host=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}

# Each with a portable form or a home under platform/linux/.
names='pipe2|accept4|dup3|SOCK_CLOEXEC|SOCK_NONBLOCK|MSG_NOSIGNAL|MSG_CMSG_CLOEXEC|SO_PEERCRED|ucred'
names+='|epoll_[a-z_]+|eventfd|signalfd|timerfd_[a-z_]+|inotify_[a-z_]+|prctl|PR_SET_[A-Z_]+'
names+='|mallopt|malloc_trim|M_MMAP_THRESHOLD|M_TRIM_THRESHOLD|posix_spawn_file_actions_addclosefrom_np'
names+='|close_range|memfd_create|sendfile|splice|gettid|sched_getaffinity|O_PATH|statx|secure_getenv'
names+='|NETLINK_[A-Z_]+|AF_NETLINK|sock_diag|SOCK_DIAG_BY_FAMILY'
pattern="(^|[^A-Za-z0-9_])($names)([^A-Za-z0-9_]|\$)|#[[:space:]]*include[[:space:]]*<(linux/|malloc\\.h|sys/epoll\\.h|sys/prctl\\.h|sys/eventfd\\.h|sys/signalfd\\.h|sys/timerfd\\.h|sys/inotify\\.h|sys/sendfile\\.h)|\"/proc(/|\")"

mapfile -t files < <(find "$host" -path "$host/platform/linux" -prune -o -type f \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' -o -name '*.cc' -o -name '*.in' \) -print | sort)

found=$(awk -v pattern="$pattern" '
  FNR == 1 { depth = 0; in_block = 0 }
  function linux_branch(line) {
    return line ~ /__linux__|__GLIBC__/ && line !~ /!\s*defined|#\s*ifndef/
  }
  {
    line = $0
    # Comments out: block comments (possibly over several lines), then line comments.
    if (in_block) {
      end = index(line, "*/")
      if (end == 0) next
      line = substr(line, end + 2)
      in_block = 0
    }
    while ((start = index(line, "/*")) > 0) {
      rest = substr(line, start + 2)
      end = index(rest, "*/")
      if (end == 0) { line = substr(line, 1, start - 1); in_block = 1; break }
      line = substr(line, 1, start - 1) " " substr(rest, end + 2)
    }
    sub(/\/\/.*/, "", line)

    if (line ~ /^[ \t]*#[ \t]*(if|ifdef|ifndef)([ \t(]|$)/) { guard[++depth] = linux_branch(line); next }
    if (line ~ /^[ \t]*#[ \t]*elif([ \t(]|$)/) { guard[depth] = linux_branch(line); next }
    if (line ~ /^[ \t]*#[ \t]*else/) { guard[depth] = 0; next }
    if (line ~ /^[ \t]*#[ \t]*endif/) { if (depth > 0) depth--; next }

    guarded = 0
    for (i = 1; i <= depth; i++) if (guard[i]) guarded = 1
    if (!guarded && match(line, pattern)) print FILENAME ":" FNR ": " substr(line, RSTART, RLENGTH)
  }
' "${files[@]}")

if [[ -n $found ]]; then
  echo "Linux-only calls outside platform/linux/ (use the portable forms in qv/fd.hpp, guard them"
  echo "with #if defined(__linux__) / #ifdef __GLIBC__, or move the code under platform/linux/):"
  echo "$found" | sed "s|^$host/|host/|"
  exit 1
fi
echo "no Linux-only calls outside platform/linux/ (${#files[@]} files)"
