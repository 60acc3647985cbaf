/*
 * Runs page servers on loopback ports and compares their answers with the files of the UI build on
 * disk. The PageServerTest fixture gives a test a started server and an HTTP client, while the
 * plain tests build their own server because they need other assets or a port conflict. The
 * helpers read files, send a request by method name, or open raw sockets for clients that do not
 * behave.
 */
#include "qv/page_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "fixture_table.hpp"

namespace {

namespace fs = std::filesystem;
using qv::testing::brotli;
using qv::testing::FixtureTable;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string and
// no error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// This directory is the reference for the server's embedded copy, so the comparisons hold only
// while both come from the same UI build.
const fs::path kDist = QV_UI_DIST;

// The page server over the embedded UI build, on a free loopback port.
class PageServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start({.host = "127.0.0.1", .port = 0}));
    // The client is made after the start, because port 0 lets the system choose and the port is
    // not known earlier.
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_.port());
    client_->set_read_timeout(5, 0);
    // Ask for compression: the server must still send plain bytes.
    client_->set_default_headers({{"Accept-Encoding", "gzip, deflate, br"}});
    // Stops the client from unpacking a body itself, which would hide a compressed answer from the
    // comparisons.
    client_->set_decompress(false);
  }

  void TearDown() override {
    // The client goes first, so that it holds no connection when the server stops.
    client_.reset();
    server_.stop();
  }

  qv::PageServer server_{qv::embedded_assets()};
  std::unique_ptr<httplib::Client> client_;
};

httplib::Result send(httplib::Client& client, const std::string& method, const std::string& path) {
  if (method == "POST") return client.Post(path, "a=1", "application/x-www-form-urlencoded");
  if (method == "PUT") return client.Put(path, "x", "text/plain");
  if (method == "DELETE") return client.Delete(path);
  if (method == "OPTIONS") return client.Options(path);
  if (method == "HEAD") return client.Head(path);
  // Any method not named above, GET included, is sent as GET.
  return client.Get(path);
}

TEST_F(PageServerTest, AnswersThePathRules) {
  const std::string index = read_file(kDist / "index.html");
  std::smatch script;
  // The script's path is read out of the index page, so the test follows whatever name the build
  // gave it.
  ASSERT_TRUE(std::regex_search(index, script, std::regex(R"re(src="(/assets/[^"]+\.js)")re")));
  const std::string script_path = script[1];
  // The leading slash is dropped because joining an absolute path to kDist would replace kDist
  // instead of extending it.
  const std::string page_script = read_file(kDist / script_path.substr(1));

  // An empty type marks a method that must be refused. Paths without a file, such as
  // "/some/route", expect the index page with status 200.
  struct Case {
    std::string method, path, type, body;
  } cases[] = {
      {"GET", "/", "text/html", index},
      {"GET", "/index.html", "text/html", index},
      {"GET", "/index.html/", "text/html", index},
      {"GET", "/index.html?x=1", "text/html", index},
      {"GET", "/%69ndex.html", "text/html", index},
      {"GET", "/some/route", "text/html", index},
      {"GET", "/no-such-file.js", "text/html", index},
      {"GET", script_path, "text/javascript", page_script},
      {"GET", "/favicon.svg", "image/svg+xml", read_file(kDist / "favicon.svg")},
      {"POST", "/index.html", "", ""},
      {"PUT", script_path, "", ""},
      {"DELETE", "/", "", ""},
      {"OPTIONS", "/", "", ""},
  };
  // The build's policy goes with every answer, on one line.
  std::string policy = read_file(kDist / "content-security-policy");
  while (!policy.empty() && policy.back() == '\n') policy.pop_back();
  // A missing policy file would read as empty and equal the empty value of an absent header. This
  // check keeps the comparison below from passing that way.
  ASSERT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto res = send(*client_, c.method, c.path);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    if (c.type.empty()) {
      EXPECT_EQ(res->status, 405);
      // A 405 names the permitted methods in Allow, and here its body is empty.
      EXPECT_EQ(res->get_header_value("Allow"), "GET, HEAD");
      EXPECT_EQ(res->body, "");
      continue;
    }
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");
    EXPECT_FALSE(res->has_header("Content-Encoding"));
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), policy);
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not two whole files.
    EXPECT_TRUE(res->body == c.body) << "body differs, " << res->body.size() << " vs " << c.body.size();
  }
}

TEST(PageServer, ThePlayerPageComesWithItsOwnPolicy) {
  qv::PageServer server(qv::embedded_player_assets());
  ASSERT_TRUE(server.start({.host = "127.0.0.1", .port = 0}));
  httplib::Client client("127.0.0.1", server.port());
  // The query plays no part in finding the page: both paths give the same document.
  for (const char* path : {"/", "/?channel=alpha"}) {
    auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
    const std::string policy = res->get_header_value("Content-Security-Policy");
    EXPECT_NE(policy.find("frame-src http://127.0.0.1:17104"), std::string::npos) << policy;
    // This page's policy must not mention connect-src at all.
    EXPECT_EQ(policy.find("connect-src"), std::string::npos) << policy;
    EXPECT_NE(res->body.find("<div id=\"player\">"), std::string::npos);
  }
  server.stop();
}

TEST_F(PageServerTest, ServesEveryFileOfTheUiBuildByteForByte) {
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    if (!entry.is_regular_file()) continue;
    // The path relative to the build directory, with forward slashes, is the path the server knows
    // the file by.
    const std::string path = "/" + fs::relative(entry.path(), kDist).generic_string();
    auto res = client_->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_TRUE(res->body == read_file(entry.path()))
        << path << " differs: was the UI rebuilt after the host? Rebuild the host.";
  }
}

TEST(PageServer, Answers500WithEmptyBodyWhenNotEvenTheIndexIsThere) {
  // The index entry exists, but its bytes are not Brotli data and cannot be unpacked. The script
  // beside it is stored properly.
  FixtureTable fixture({{"/index.html", "damaged"}, {"/app.js", brotli("let a = 1;")}});
  qv::PageServer server(fixture.table());
  ASSERT_TRUE(server.start({.host = "127.0.0.1", .port = 0}));
  httplib::Client client("127.0.0.1", server.port());
  // "/missing.js" falls back to the index like any unknown path, so it fails with it.
  for (const char* path : {"/", "/index.html", "/missing.js"}) {
    auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 500) << path;
    EXPECT_EQ(res->body, "") << path;
  }
  // One damaged entry does not affect the others: this file is still served, and unpacked.
  auto ok = client.Get("/app.js");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "let a = 1;");
  server.stop();
}

// Returns a connected IPv4 loopback socket that the caller must close, or -1 if the connection
// fails.
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(PageServerTest, SilentAndNonReadingClientsDoNotStallOthers) {
  // One client connects and says nothing; another sends half a request; a
  // third asks for every file many times over and never reads the answers.
  const int silent = connect_to(server_.port());
  const int half = connect_to(server_.port());
  const int deaf = connect_to(server_.port());
  ASSERT_GE(silent, 0);
  ASSERT_GE(half, 0);
  ASSERT_GE(deaf, 0);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n";
  // The blank line is left out, so the server goes on waiting for the rest of this head.
  const std::string partial = "GET /index.html HTTP/1.1\r\n" + host;
  ASSERT_EQ(::send(half, partial.data(), partial.size(), 0), static_cast<ssize_t>(partial.size()));
  std::string many;
  for (int i = 0; i < 5; ++i) {
    for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
      if (!entry.is_regular_file()) continue;
      many += "GET /" + fs::relative(entry.path(), kDist).generic_string() + " HTTP/1.1\r\n" + host + "\r\n";
    }
  }
  // Everything has to be accepted by a single send. The answers are never read, so they pile up on
  // the server's side of this connection.
  ASSERT_EQ(::send(deaf, many.data(), many.size(), 0), static_cast<ssize_t>(many.size()));

  for (int i = 0; i < 3; ++i) {
    // The three connections are still open here, and the page must arrive within the client's read
    // timeout of 5 seconds.
    auto res = client_->Get("/");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }
  ::close(silent);
  ::close(half);
  ::close(deaf);
}

TEST(PageServer, ReportsAPortThatIsTaken) {
  // Someone else already listens on the port.
  int other = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the kernel picks one; it is read back below and handed to the server.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(other, 4), 0);
  socklen_t len = sizeof(addr);
  ::getsockname(other, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t port = ntohs(addr.sin_port);

  qv::PageServer server(qv::embedded_assets());
  const auto started = server.start({.host = "127.0.0.1", .port = port});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), (qv::Error{qv::Errc::system, "Unable to spawn server: Address already in use"}));
  ::close(other);
}

TEST(PageServer, ASecondServerCannotShareTheSamePort) {
  // Port sharing (SO_REUSEPORT) would let a second instance split the requests.
  qv::PageServer first(qv::embedded_assets());
  ASSERT_TRUE(first.start({.host = "127.0.0.1", .port = 0}));
  qv::PageServer second(qv::embedded_assets());
  // The first server is still running on this port, so the second start must fail.
  const auto started = second.start({.host = "127.0.0.1", .port = first.port()});
  ASSERT_FALSE(started);
  // Just the prefix is compared; the system's reason after it is left open.
  EXPECT_TRUE(started.error().message.starts_with("Unable to spawn server: ")) << started.error().message;
}

}  // namespace
