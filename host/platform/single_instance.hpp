#pragma once
// Single-instance guard over a Unix-domain socket. A second launch hands its
// working directory and arguments to the running instance and ends; the running
// instance hears about it on a listener thread. POSIX only, no toolkit.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv/result.hpp"

namespace qv {

struct SecondLaunch {
  std::string working_directory;
  std::vector<std::string> arguments;  // program path first
  // The desktop's token for the window this launch should bring up
  // (XDG_ACTIVATION_TOKEN, or DESKTOP_STARTUP_ID); empty when there is none.
  std::string activation_token;
};

// The most a second-launch message carries; the listener reads no more.
inline constexpr std::size_t kMaxSecondLaunchMessage = 64 * 1024;

// Working directory, two zero bytes, then the arguments separated by one zero
// byte; a token follows the arguments as an empty argument and one that starts
// with kActivationTokenMarker (a reader that does not know it sees two more
// arguments). Arguments that do not fit in `limit` bytes are left out from the
// end, the program path last of all.
inline constexpr std::string_view kActivationTokenMarker =
    "\x01"
    "activation-token=";
std::string encode_second_launch(const SecondLaunch& launch, std::size_t limit = kMaxSecondLaunchMessage);
SecondLaunch decode_second_launch(std::string_view message);

// "com.brinework.quorvista" -> "com_brinework_quorvista_si.sock"
std::string socket_file_name(std::string_view identifier);

// The per-user directory holding the socket and its lock file: $XDG_RUNTIME_DIR
// when it is a private directory of this user, else /tmp/<identifier>-<uid>,
// created with mode 0700. Fails, saying why, when neither is usable.
Result<std::filesystem::path> rendezvous_directory(std::string_view identifier);

class SingleInstanceGuard {
 public:
  enum class Role { primary, secondary, unguarded };
  using Handler = std::function<void(SecondLaunch)>;  // called on the listener thread

  // Connects to a running instance or becomes it, under a lock on a sibling
  // file so that simultaneous launches agree on one primary.
  static std::unique_ptr<SingleInstanceGuard> acquire(const std::filesystem::path& socket_path,
                                                      const SecondLaunch& self, Handler handler);

  ~SingleInstanceGuard();  // stops listening and removes the socket file
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  Role role() const { return role_; }
  // Why the guard is not in force (role unguarded), for the diagnostic log.
  const std::string& diagnostic() const { return diagnostic_; }

 private:
  SingleInstanceGuard() = default;
  void listen_loop();

  struct Listener;
  Role role_ = Role::unguarded;
  std::string diagnostic_;
  std::unique_ptr<Listener> listener_;
};

// The calling process's working directory (empty unless valid UTF-8), argv and
// the activation token the desktop gave it.
SecondLaunch this_launch(int argc, char** argv);

}  // namespace qv
