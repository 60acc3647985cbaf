/*
 * Ends the process with the startup failure status after writing one flushed line to standard
 * error, which both functions share.
 */
#include "qv/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qv {

void fail_startup(std::string_view message) {
  std::string line(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(kStartupFailureStatus);
}

void fail_running_app(std::string_view detail) {
  fail_startup("error while running QuorVista: " + std::string(detail));
}

}  // namespace qv
