#include "qv/page_server.hpp"

#include <httplib.h>
#include <malloc.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <iostream>
#include <thread>

namespace qv {

namespace {

// SO_REUSEADDR only: with the library's default SO_REUSEPORT a second process
// could bind the same port and silently share the requests.
void reuse_address_only(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

void answer(const AssetTable& assets, const httplib::Request& req, httplib::Response& res) {
  auto page = resolve_page_request(assets, req.target);
  if (!page) {
    res.status = 500;
    res.body.clear();
    return;
  }
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  // Served through a sized content provider, which the library never compresses
  // on its own: the body goes out exactly as the plain file, without
  // Content-Encoding, whatever the client's Accept-Encoding says.
  auto body = std::make_shared<std::string>(std::move(page->body));
  const auto size = body->size();
  if (size == 0) {
    res.set_content("", page->content_type);
    return;
  }
  res.set_content_provider(
      size, page->content_type,
      [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, std::min(length, body->size() - offset));
      });
}

// Every answer decompresses its entry into fresh buffers of a few hundred KB
// (the decoder's ring buffer, the body). With glibc's adaptive defaults these
// land at the top of the heap, which is handed back to the kernel after each
// answer and faulted in again on the next: that tripled the cost of serving the
// page script. Fixed thresholds keep up to a few MB of freed heap for reuse.
void keep_freed_memory_for_reuse() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
  });
}

bool carries_body(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

}  // namespace

PageServer::PageServer(const AssetTable& assets) : assets_(assets) {}

// Closes the listening socket but does not wait: a kept-alive connection of the
// web view could otherwise hold up the end of the process for seconds.
PageServer::~PageServer() {
  if (server_) server_->stop();
}

bool PageServer::start(const PageServerOptions& options) {
  keep_freed_memory_for_reuse();
  auto server = std::make_shared<httplib::Server>();
  server->set_socket_options(reuse_address_only);
  // Headers and body go out in separate writes; without this, Nagle's delay
  // meets the client's delayed acknowledgement on every answer.
  server->set_tcp_nodelay(true);
  // A client that sends or reads nothing gives up its worker after a few
  // seconds; the others are served meanwhile by the library's worker pool.
  server->set_read_timeout(options.io_timeout_seconds, 0);
  server->set_write_timeout(options.io_timeout_seconds, 0);
  server->set_keep_alive_timeout(options.io_timeout_seconds);
  server->set_payload_max_length(1 << 20);

  const AssetTable& assets = assets_;
  // Every method gets the same answer. Methods that may carry a body go through
  // the routed handlers, which read the body first so a kept-alive connection
  // stays in step; all others are answered before routing.
  server->set_pre_routing_handler([&assets](const httplib::Request& req, httplib::Response& res) {
    if (carries_body(req.method)) return httplib::Server::HandlerResponse::Unhandled;
    answer(assets, req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  auto routed = [&assets](const httplib::Request& req, httplib::Response& res) {
    answer(assets, req, res);
  };
  server->Post(".*", routed);
  server->Put(".*", routed);
  server->Patch(".*", routed);
  server->Delete(".*", routed);

  errno = 0;
  int port = options.port;
  bool bound;
  if (options.port == 0) {
    port = server->bind_to_any_port(options.host);
    bound = port > 0;
  } else {
    bound = server->bind_to_port(options.host, options.port);
  }
  if (!bound) {
    const int err = errno;
    std::cerr << "Unable to spawn server: "
              << (err != 0 ? std::strerror(err) : "the address cannot be bound") << std::endl;
    return false;
  }
  port_ = static_cast<std::uint16_t>(port);
  server_ = server;
  std::promise<void> finished;
  finished_ = finished.get_future().share();
  // The thread owns the server too, so it may outlive this object. It returns
  // from listening only after the worker pool has drained.
  std::thread([server, finished = std::move(finished)]() mutable {
    server->listen_after_bind();
    finished.set_value();
  }).detach();
  return true;
}

void PageServer::stop() {
  if (server_) {
    // A stop before the thread has begun listening would be missed.
    while (!server_->is_running() &&
           finished_.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    server_->stop();
    finished_.wait();
    server_.reset();
  }
}

}  // namespace qv
