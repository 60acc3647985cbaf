// The second launch's message: how it is written and read, the socket's file
// name, and what this launch has to hand over.
#include <cstdlib>
#include <system_error>

#include "qv/utf8.hpp"
#include "single_instance.hpp"

namespace qv {

std::string encode_second_launch(const SecondLaunch& launch, std::size_t limit) {
  std::string tail;
  if (!launch.activation_token.empty()) {
    tail.push_back('\0');
    tail.push_back('\0');
    tail += kActivationTokenMarker;
    tail += launch.activation_token;
  }
  std::string out = launch.working_directory;
  out.append(2, '\0');
  for (std::size_t i = 0; i < launch.arguments.size(); ++i) {
    const std::size_t grown = out.size() + (i ? 1 : 0) + launch.arguments[i].size();
    if (grown + tail.size() > limit) break;  // ignored by the running instance anyway
    if (i) out.push_back('\0');
    out += launch.arguments[i];
  }
  return out + tail;
}

SecondLaunch decode_second_launch(std::string_view message) {
  SecondLaunch launch;
  std::size_t sep = message.find(std::string_view("\0\0", 2));
  if (sep == std::string_view::npos) {
    launch.working_directory = std::string(message);
    return launch;
  }
  launch.working_directory = std::string(message.substr(0, sep));
  std::string_view rest = message.substr(sep + 2);
  while (true) {
    std::size_t zero = rest.find('\0');
    launch.arguments.emplace_back(rest.substr(0, zero));
    if (zero == std::string_view::npos) break;
    rest.remove_prefix(zero + 1);
  }
  auto& args = launch.arguments;
  // A marker without a token is no token: an encoder writes none for an empty one.
  if (args.size() >= 3 && args[args.size() - 2].empty() &&
      args.back().size() > kActivationTokenMarker.size() && args.back().starts_with(kActivationTokenMarker)) {
    launch.activation_token = args.back().substr(kActivationTokenMarker.size());
    args.resize(args.size() - 2);
  }
  return launch;
}

std::string socket_file_name(std::string_view identifier) {
  std::string name(identifier);
  for (char& c : name)
    if (c == '.' || c == '-') c = '_';
  return name + "_si.sock";
}

SecondLaunch this_launch(int argc, char** argv) {
  SecondLaunch launch;
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (!ec && is_valid_utf8(cwd)) launch.working_directory = cwd;
  for (int i = 0; i < argc; ++i) launch.arguments.emplace_back(argv[i]);
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* token = std::getenv(name);
    if (token && *token) {
      launch.activation_token = token;
      break;
    }
  }
  return launch;
}

}  // namespace qv
