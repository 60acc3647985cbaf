#pragma once
// The loopback HTTP server that hands the embedded UI to the main window.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/assets.hpp"
#include "qv/result.hpp"

namespace qv {

struct PageResponse {
  std::string content_type;
  std::string body;  // the asset's plain bytes
};

// The request target ("/path?query") to the answer; empty when not even the
// index page is present and intact (the server then answers 500).
std::optional<PageResponse> resolve_page_request(const AssetTable& assets, std::string_view target);

// Steps of the above, exposed for tests.
std::string request_name(std::string_view target);  // "index.html", "some/route"
std::optional<std::string> decompress_asset(std::string_view brotli);
std::string content_type_for(std::string_view name, std::string_view body);
std::optional<std::string> sniffed_type(std::string_view body);

// True when a request's Host header names the server itself: "localhost",
// "127.0.0.1" or "[::1]" with `port` (any case). A page of another name that
// resolves to loopback (DNS rebinding) is not answered.
bool is_own_host(std::string_view host, std::uint16_t port);

struct PageServerOptions {
  // "localhost" means every loopback address the name stands for: 127.0.0.1
  // and, where the machine has IPv6, ::1. Any other name or address: what the
  // resolver gives for it.
  std::string host = "localhost";
  std::uint16_t port = 1420;  // 0: any free port (tests)
  // A client has this long to deliver a whole request (head and body), counted
  // from its connection or from the end of its previous answer.
  int request_timeout_seconds = 5;
  // Writing an answer may stall this long before the connection is dropped.
  int io_timeout_seconds = 3;
  // And it must be taken whole within this long, however slowly the client reads.
  int answer_timeout_seconds = 30;
  std::size_t max_head_bytes = 16 * 1024;  // answered 431, then closed
  std::size_t max_body_bytes = 1 << 20;    // answered 413, then closed
  std::size_t max_connections = 256;       // beyond: the stalest one is dropped
};

class PageServer {
 public:
  // `assets` must outlive the server (the embedded table lives for the process).
  // Its entry "/content-security-policy", when there is one, is sent as the
  // Content-Security-Policy of every answer: the page's build decides it.
  // Only GET and HEAD are answered (others 405), only for the server's own
  // names (others 421).
  explicit PageServer(const AssetTable& assets);
  ~PageServer();  // stops serving
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Binds every address on the calling thread, then serves on a thread of its
  // own. When any address cannot be bound, binds none and fails with "Unable to
  // spawn server: REASON" (system), for the caller to tell the user.
  Result<> start(const PageServerOptions& options = {});
  std::uint16_t port() const { return port_; }
  // The addresses listened on, as "127.0.0.1" / "::1" (tests, diagnostics).
  const std::vector<std::string>& addresses() const { return addresses_; }
  // Stops serving and waits until the server thread has ended.
  void stop();

 private:
  struct Loop;
  const AssetTable& assets_;
  std::unique_ptr<Loop> loop_;
  std::uint16_t port_ = 0;
  std::vector<std::string> addresses_;
};

}  // namespace qv
