#!/usr/bin/env bash
# The check of linux_only_calls.sh against a small made-up host tree: it names every
# unguarded Linux-only use and nothing under a Linux guard, in a comment or under
# platform/linux/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/core/src" "$tree/platform/linux"

cat >"$tree/core/src/a.cpp" <<'CPP'
#include <malloc.h>
int a() { return ::pipe2(fds, O_CLOEXEC); }  // pipe2 in a comment is fine
/* accept4 in a block comment
   SOCK_CLOEXEC on its second line */
#if defined(__linux__)
int b() { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
#else
int b() { return ::accept(fd, nullptr, nullptr) | MSG_NOSIGNAL; }
#endif
#ifdef __GLIBC__
#ifdef FEATURE
void c() { mallopt(M_TRIM_THRESHOLD, 1); }
#endif
#endif
#ifndef __linux__
void d() { prctl(1); }
#endif
std::ifstream e("/proc/self/status");
int my_pipe2_wrapper();
CPP
cat >"$tree/platform/linux/b.cpp" <<'CPP'
int f() { return ::pipe2(fds, O_CLOEXEC) + epoll_create1(0); }
CPP

if out=$("$here/linux_only_calls.sh" "$tree"); then
  echo "FAIL: the check passed a tree with Linux-only calls"; exit 1
fi
got=$(grep -o '^host/[^:]*:[0-9]*' <<<"$out" | tr '\n' ' ')
want="host/core/src/a.cpp:1 host/core/src/a.cpp:2 host/core/src/a.cpp:8 host/core/src/a.cpp:16 host/core/src/a.cpp:18 "
if [[ $got != "$want" ]]; then
  printf 'FAIL: flagged\n  %s\nwanted\n  %s\nfull output:\n%s\n' "$got" "$want" "$out"; exit 1
fi
echo "the check flags exactly the unguarded uses"
