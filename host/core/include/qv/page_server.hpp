#pragma once
// The loopback HTTP server that hands the embedded UI to the main window.
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv/assets.hpp"

namespace httplib {
class Server;
}

namespace qv {

struct PageResponse {
  std::string content_type;
  std::string body;  // the asset's plain bytes
};

// The request target ("/path?query") to the answer; empty when not even the
// index page is present and intact (the server then answers 500).
std::optional<PageResponse> resolve_page_request(const AssetTable& assets,
                                                 std::string_view target);

// Steps of the above, exposed for tests.
std::string request_name(std::string_view target);  // "index.html", "some/route"
std::optional<std::string> decompress_asset(std::string_view brotli);
std::string content_type_for(std::string_view name, std::string_view body);
std::optional<std::string> sniffed_type(std::string_view body);

struct PageServerOptions {
  std::string host = "localhost";
  std::uint16_t port = 1420;  // 0: any free port (tests)
  int io_timeout_seconds = 3;
};

class PageServer {
 public:
  // `assets` must outlive the server (the embedded table lives for the process).
  explicit PageServer(const AssetTable& assets);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Binds on the calling thread, then serves on a detached thread of its own.
  // When the address cannot be bound, writes "Unable to spawn server: REASON" on
  // standard error and returns false.
  bool start(const PageServerOptions& options = {});
  std::uint16_t port() const { return port_; }
  // Stops serving and waits until no request is being handled any more (tests;
  // the app's server runs until the process ends). The destructor only stops
  // listening.
  void stop();

 private:
  const AssetTable& assets_;
  std::shared_ptr<httplib::Server> server_;
  std::shared_future<void> finished_;
  std::uint16_t port_ = 0;
};

}  // namespace qv
