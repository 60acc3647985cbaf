// libFuzzer target: any request target resolves without crashing, the name is
// valid UTF-8, and with an intact index page there is always an answer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/fixture_table.hpp"
#include "qv/page_server.hpp"
#include "qv/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qv::testing::FixtureTable fixture({
      {"/index.html", qv::testing::brotli(qv::testing::kIndexHtml)},
      {"/assets/app.js", qv::testing::brotli("export const a = 1;")},
      {"/damaged.css", "\x1b\x00 not brotli"},
  });
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  const std::string name = qv::request_name(target);
  if (qv::decode_utf8_lossy(name) != name) std::abort();
  auto page = qv::resolve_page_request(fixture.table(), target);
  if (!page || page->content_type.empty()) std::abort();
  qv::content_type_for(name, target);  // the bytes themselves as a body
  return 0;
}
