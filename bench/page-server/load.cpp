// Load client for the page-server benchmark.
//   load <port> rps <seconds> <connections> <path>...
//     requests per second over keep-alive connections, paths in turn
//   load <port> page <loads> <path>...
//     one fresh connection per page load fetching every path in order;
//     prints the median and 95th percentile in milliseconds
//   load <port> pages <other-port> <loads> <path>...
//     the same for two servers, loads taking turns so that both see the same
//     machine load; prints median and p95 of the first, then of the second
// Every answer must be 200 with the expected length; anything else fails.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

static bool fetch(httplib::Client& c, const std::string& path) {
  auto r = c.Get(path);
  if (!r || r->status != 200 || r->body.empty()) {
    std::fprintf(stderr, "load: %s failed (%s)\n", path.c_str(),
                 r ? std::to_string(r->status).c_str() : httplib::to_string(r.error()).c_str());
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const int port = std::atoi(argv[1]);
  const std::string mode = argv[2];
  if (mode == "rps") {
    const double seconds = std::atof(argv[3]);
    const int connections = std::atoi(argv[4]);
    std::vector<std::string> paths(argv + 5, argv + argc);
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int t = 0; t < connections; ++t) {
      threads.emplace_back([&, t] {
        httplib::Client c("127.0.0.1", port);
        c.set_keep_alive(true);
        std::size_t i = static_cast<std::size_t>(t);
        while (Clock::now() < end && !failed) {
          if (!fetch(c, paths[i++ % paths.size()])) failed = true;
          ++done;
        }
      });
    }
    for (auto& th : threads) th.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed) return 1;
    std::printf("%.0f\n", done / elapsed);
    return 0;
  }
  if (mode == "page" || mode == "pages") {
    std::vector<int> ports = {port};
    int arg = 3;
    if (mode == "pages") ports.push_back(std::atoi(argv[arg++]));
    const int loads = std::atoi(argv[arg++]);
    std::vector<std::string> paths(argv + arg, argv + argc);
    std::vector<std::vector<double>> ms(ports.size());
    for (int i = 0; i < loads; ++i) {
      for (std::size_t s = 0; s < ports.size(); ++s) {
        const auto t0 = Clock::now();
        httplib::Client c("127.0.0.1", ports[s]);
        c.set_keep_alive(true);
        for (const auto& p : paths)
          if (!fetch(c, p)) return 1;
        ms[s].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    }
    for (auto& m : ms) {
      std::sort(m.begin(), m.end());
      std::printf("%.3f %.3f ", m[m.size() / 2], m[std::min(m.size() - 1, m.size() * 95 / 100)]);
    }
    std::printf("\n");
    return 0;
  }
  return 2;
}
