#pragma once
// Reading an HTTP/1.x request head: where it ends and what the page server
// needs of it. The server looks at no header beyond these.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct RequestHead {
  std::string method;
  std::string target;
  std::size_t content_length = 0;
  bool keep_alive = true;           // HTTP/1.1 unless "Connection: close"; 1.0 only when asked
  bool expects_continue = false;    // "Expect: 100-continue"
  std::optional<std::string> host;  // the Host header's value, when there is one
};

// The offset just past the empty line that ends the head, once it has arrived.
std::optional<std::size_t> find_head_end(std::string_view received);

// 0 when `head` is a request the server can read; else the status that refuses
// it (400 malformed or two Host headers, 413 body too large to say, 501 transfer
// codings, 505 version). Whether it answers the method and host is the server's.
int parse_request_head(std::string_view head, RequestHead& out);

}  // namespace qv
