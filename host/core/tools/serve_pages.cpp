// Serves the embedded UI on a loopback port without a window, for benchmarks
// and for looking at the page in any browser.
//   qv_serve_pages [port]      (0 or none: any free port; the port is printed)
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "qv/page_server.hpp"

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 0;
  if (port < 0 || port > 65535) {
    std::cerr << "usage: qv_serve_pages [port]\n";
    return 2;
  }
  qv::PageServer server(qv::embedded_assets());
  if (auto started = server.start({.host = "127.0.0.1", .port = static_cast<std::uint16_t>(port)});
      !started) {
    std::cerr << started.error().message << std::endl;
    return 1;
  }
  std::cout << server.port() << std::endl;
  for (;;) ::pause();
}
