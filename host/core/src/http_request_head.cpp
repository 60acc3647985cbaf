/*
 * Finds where a request head ends and reads it into a RequestHead, refusing malformed input with
 * an HTTP status code. find_head_end comes first, on the bytes received so far; the slice it
 * delimits then goes to parse_request_head. That makes one pass over the lines: the request line,
 * then headers until a blank one. Headers it does not interpret are skipped once their names prove
 * well formed.
 */
#include "http_request_head.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

namespace qv {

namespace {

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls `each` with every comma-separated element of a header value.
template <typename F>
void for_each_element(std::string_view value, F each) {
  while (!value.empty()) {
    auto comma = value.find(',');
    each(trim(value.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

// Gives the offset just past the blank line, accepting bare LF as well as CRLF. "GET /
// HTTP/1.1\r\n\r\n" yields 18, its full length; without a blank line there is no result.
std::optional<std::size_t> find_head_end(std::string_view in) {
  for (std::size_t i = in.find('\n'); i != std::string_view::npos; i = in.find('\n', i + 1)) {
    if (i + 1 < in.size() && in[i + 1] == '\n') return i + 2;
    if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') return i + 3;
  }
  return std::nullopt;
}

// Returns 0, or the status to refuse with; after a refusal `out` may be partly filled.
int parse_request_head(std::string_view head, RequestHead& out) {
  out = RequestHead{};
  bool first = true, close = false, keep_alive_asked = false, http10 = false;
  bool length_seen = false;
  while (!head.empty()) {
    auto nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      const auto sp1 = line.find(' ');
      const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      // Exactly two spaces are required. A missing first space carries npos into sp2, so one test
      // covers both.
      if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return 400;
      const auto method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                 version = line.substr(sp2 + 1);
      if (!is_token(method) || target.empty()) return 400;
      if (std::any_of(target.begin(), target.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
        return 400;
      if (version == "HTTP/1.0")
        http10 = true;
      else if (version != "HTTP/1.1")
        return version.starts_with("HTTP/") ? 505 : 400;
      out.method = method;
      out.target = target;
      continue;
    }
    if (line.empty()) break;  // the end of the head
    const auto colon = line.find(':');
    // A space before the colon fails here too, as it is no token character.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return 400;  // also folded lines
    const auto name = line.substr(0, colon);
    const auto value = trim(line.substr(colon + 1));
    if (iequals(name, "Content-Length")) {
      if (value.empty() ||
          !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
        return 400;
      std::size_t n = 0;
      for (char c : value) {
        // Tested before multiplying, so that n * 10 + 9 cannot wrap around.
        if (n > (std::numeric_limits<std::size_t>::max() - 9) / 10) return 413;
        n = n * 10 + static_cast<std::size_t>(c - '0');
      }
      // Repeated lengths must agree by value, so "5" and "05" pass together; otherwise the body's
      // end would be ambiguous.
      if (length_seen && n != out.content_length) return 400;
      length_seen = true;
      out.content_length = n;
    } else if (iequals(name, "Transfer-Encoding")) {
      // Refused whatever its value, because only Content-Length is used here to size a body.
      return 501;
    } else if (iequals(name, "Connection")) {
      for_each_element(value, [&](std::string_view t) {
        if (iequals(t, "close")) close = true;
        if (iequals(t, "keep-alive")) keep_alive_asked = true;
      });
    } else if (iequals(name, "Host")) {
      // A second Host is refused even when it repeats the first.
      if (out.host) return 400;
      out.host = std::string(value);
    } else if (iequals(name, "Expect")) {
      out.expects_continue = iequals(value, "100-continue");
    }
  }
  if (first) return 400;
  // HTTP/1.1 stays open unless told to close, HTTP/1.0 closes unless asked to stay, and "close"
  // wins when both are present.
  out.keep_alive = !close && (!http10 || keep_alive_asked);
  return 0;
}

}  // namespace qv
