// Where the single-instance socket lives: a directory only this user can enter.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "single_instance.hpp"

namespace qv {
namespace {

bool private_dir_of_user(const std::filesystem::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

Result<std::filesystem::path> rendezvous_directory(std::string_view identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    if (private_dir_of_user(runtime)) return runtime;
  }
  std::filesystem::path dir =
      std::filesystem::path("/tmp") / (std::string(identifier) + "-" + std::to_string(::getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(Errc::system, "cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  // Someone else may have made it first: only a private directory of ours will do.
  if (!private_dir_of_user(dir)) {
    return fail(Errc::not_allowed, dir.string() + " is not a private directory of this user");
  }
  return dir;
}

}  // namespace qv
