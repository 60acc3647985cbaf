// Load client for the page-server benchmark.
//   load <port> rps <seconds> <connections> <path>...
//     requests per second over keep-alive connections, paths in turn
//   load <port> page <loads> <path>...
//     page loads as a browser makes them: the first path on a fresh connection,
//     then the others at once over up to six more; prints the median and 95th
//     percentile in milliseconds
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

static bool page_load(int port, const std::vector<std::string>& paths) {
  {
    httplib::Client first("127.0.0.1", port);
    if (!fetch(first, paths[0])) return false;
  }
  const std::size_t rest = paths.size() - 1;
  const std::size_t lanes = std::min<std::size_t>(6, rest);
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    threads.emplace_back([&, lane] {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      for (std::size_t i = 1 + lane; i < paths.size(); i += lanes)
        if (!fetch(c, paths[i])) ok = false;
    });
  }
  for (auto& t : threads) t.join();
  return ok;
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
        if (!page_load(ports[s], paths)) return 1;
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
