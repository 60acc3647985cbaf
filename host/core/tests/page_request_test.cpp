/*
 * Checks, without opening a socket, the steps that turn a request target into a page: the name
 * taken from the target, the content type chosen from name and body, brotli decompression, the
 * lookup with its fallbacks, and lossy UTF-8 decoding. The rules are mostly written as tables of
 * inputs and expected results. The lookup tests build a FixtureTable, which owns the strings its
 * table refers to and so has to stay alive while a lookup runs.
 */
#include <gtest/gtest.h>

#include "fixture_table.hpp"
#include "qv/page_server.hpp"
#include "qv/utf8.hpp"

namespace {

using qv::testing::brotli;
using qv::testing::FixtureTable;
using qv::testing::kIndexHtml;

// A target such as "/a/b?x=/c#d" is cut at the "?" to "/a/b" and then loses one leading slash,
// giving "a/b". Escapes must not take part in that cutting: "%3F" ends up as a "?" inside the
// name, and "/%2F" gives "/" rather than the index page, because an escaped slash is not trimmed
// like a literal one.
TEST(RequestName, FollowsThePathRules) {
  struct Case {
    std::string target, name;
  } cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/index.html/", "index.html"},
      {"/index.html//", "index.html/"},  // only one "/" is removed
      {"/index.html?x=1", "index.html"},
      {"/index.html#top", "index.html"},
      {"/a/b?x=/c#d", "a/b"},
      {"/%69ndex.html", "index.html"},
      {"/caf%C3%A9", "caf\xC3\xA9"},
      {"/%FF%FEx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},  // invalid UTF-8 -> U+FFFD each
      {"/%zz%4", "%zz%4"},                        // not an escape: kept
      {"/%2F", "/"},
      {"/%3Fq", "?q"},  // an escaped "?" is part of the name
      {"//double", "/double"},
      {"http://localhost:1420/assets/a.js?v=1", "assets/a.js"},
      {"http://localhost:1420", "index.html"},
      {"*", "*"},
      {"/with space?x", "with space?x"},  // not a URI: taken whole
      {"/caf\xC3\xA9?x", "caf\xC3\xA9?x"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::request_name(c.target), c.name) << c.target;
}

TEST(ContentType, SvgByNameThenSignatureThenExtension) {
  // Eight bytes of PNG signature and four of filler, 12 in all. The image.js row uses it to show
  // that a recognised body outranks the extension.
  const std::string png("\x89PNG\r\n\x1A\n....", 12);
  // The order shows where the clues disagree: logo.svg opens like XML yet is SVG by its name,
  // feed.xml with the same opening is text/xml, and page.txt is text/html by its doctype. The
  // extension decides only when the body says nothing, and an unknown or absent one gives
  // text/html.
  struct Case {
    std::string name, body, type;
  } cases[] = {
      {"index.html", kIndexHtml, "text/html"},
      {"some/route", kIndexHtml, "text/html"},
      {"no-such-file.js", kIndexHtml, "text/html"},  // fell back to the index page
      {"assets/index-X.js", "import{a as b}from\"./x.js\";", "text/javascript"},
      {"a.mjs", "export {}", "text/javascript"},
      {"assets/index-X.css", "*,:before{box-sizing:border-box}", "text/css"},
      {"favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"logo.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
      {"feed.xml", "<?xml version=\"1.0\"?><a/>", "text/xml"},
      {"run", "#!/bin/sh\necho", "text/x-shellscript"},
      {"image.js", png, "image/png"},
      {"font.bin", "wOF2....", "font/woff2"},
      {"page.txt", "<!DOCTYPE html><p>", "text/html"},
      {"notes.txt", "just words", "text/plain"},
      {"data.json", "{}", "application/json"},
      {"data.jsonld", "{}", "application/ld+json"},
      {"style.less", "a{}", "text/css"},
      {"table.csv", "a,b", "text/csv"},
      {"icon.ico", "x", "image/vnd.microsoft.icon"},
      {"clip.mp4", "x", "video/mp4"},
      {"doc.rtf", "x", "application/rtf"},
      {"blob.bin", "x", "application/octet-stream"},
      {"archive.tar.gz", "x", "text/html"},
      {"README", "x", "text/html"},
      {"x.JS", "x", "text/html"},  // extensions are matched as written
  };
  for (const auto& c : cases) EXPECT_EQ(qv::content_type_for(c.name, c.body), c.type) << c.name;
}

TEST(DecompressAsset, RejectsDamagedData) {
  // A run of one letter packs into very few bytes, so the result is far larger than the input and
  // its size cannot be judged from it.
  const std::string plain(100000, 'q');
  const auto packed = brotli(plain);
  EXPECT_EQ(qv::decompress_asset(packed), plain);
  // A compressed empty text is a valid stream with an empty result, unlike the input of zero bytes
  // at the end of this test, which is a failure.
  EXPECT_EQ(qv::decompress_asset(brotli("")), "");
  EXPECT_FALSE(qv::decompress_asset(packed.substr(0, packed.size() / 2)));  // truncated
  // Bytes after the end of the stream count as damage, although the text before them would decode
  // whole.
  EXPECT_FALSE(qv::decompress_asset(packed + "tail"));
  EXPECT_FALSE(qv::decompress_asset("not brotli at all"));
  EXPECT_FALSE(qv::decompress_asset(""));
}

TEST(ResolvePageRequest, FallsBackThroughTheIndexChain) {
  FixtureTable fixture({
      {"/index.html", brotli(kIndexHtml)},
      {"/about.html", brotli("<html><p>about</p></html>")},
      {"/docs/index.html", brotli("<html><p>docs</p></html>")},
      {"/app.js", brotli("console.log(1)")},
      {"/damaged.js", "\x01\x02\x03 not brotli"},
  });
  // "/about" is found as /about.html and "/docs/" as /docs/index.html, while a name without such a
  // match gets /index.html. An entry that does not decode is treated like an absent one. The type
  // has to fit the page that is served, so a request ending in .js or .svg that falls back is
  // still text/html.
  struct Case {
    std::string target, body, type;
  } cases[] = {
      {"/app.js", "console.log(1)", "text/javascript"},
      {"/about", "<html><p>about</p></html>", "text/html"},
      {"/docs/", "<html><p>docs</p></html>", "text/html"},
      {"/damaged.js", kIndexHtml, "text/html"},
      {"/nope.js", kIndexHtml, "text/html"},
      {"/nope.svg", kIndexHtml, "text/html"},
      {"/about.svg", kIndexHtml, "text/html"},
      {"/images/missing.svg?v=2", kIndexHtml, "text/html"},
  };
  for (const auto& c : cases) {
    auto page = qv::resolve_page_request(fixture.table(), c.target);
    ASSERT_TRUE(page) << c.target;
    EXPECT_EQ(page->body, c.body) << c.target;
    EXPECT_EQ(page->content_type, c.type) << c.target;
  }
}

TEST(ResolvePageRequest, NothingWhenTheIndexIsMissingOrDamaged) {
  FixtureTable missing({{"/app.js", brotli("x")}});
  // Ten bytes of the compressed page are too few to decode, so this entry exists but must act as
  // if it were missing.
  FixtureTable damaged({{"/index.html", brotli(kIndexHtml).substr(0, 10)}});
  EXPECT_FALSE(qv::resolve_page_request(missing.table(), "/"));
  EXPECT_FALSE(qv::resolve_page_request(damaged.table(), "/anything"));
  // The index is needed only when a lookup falls back to it, so its absence does not touch other
  // entries.
  EXPECT_TRUE(qv::resolve_page_request(missing.table(), "/app.js"));
}

// Text that decodes to itself is exactly the text the validity check accepts.
TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidPart) {
  // A cut sequence that began correctly is replaced as one part, so E2 82 gives a single U+FFFD.
  // ED cannot be followed by A0, so ED A0 80 breaks into three parts and gives three.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xC3", "\xEF\xBF\xBD"},                                  // cut short
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                            // one U+FFFD for the cut prefix
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"/home/J\xc3\xbcrgen \xe2\x82\xac", "/home/J\xc3\xbcrgen \xe2\x82\xac"},
      {"/home/\xff", "/home/\xEF\xBF\xBD"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // U+FFFD itself is valid
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::decode_utf8_lossy(c.in), c.out);
    // Comparing with the input is what works here: looking for U+FFFD in the output would call the
    // last row invalid, although its input holds that character legitimately.
    EXPECT_EQ(qv::is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

}  // namespace
