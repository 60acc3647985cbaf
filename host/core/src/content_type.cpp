// Content type of an answer: ".svg" by name, else a recognised file signature,
// else the name's extension.
#include <algorithm>
#include <array>
#include <cctype>

#include "qv/page_server.hpp"

namespace qv {

namespace {

// The size test has to come first: `substr` throws when the offset lies past the end, so a body
// too short for the magic is simply no match.
bool starts_with_at(std::string_view body, std::size_t offset, std::string_view magic) {
  return body.size() >= offset + magic.size() && body.substr(offset, magic.size()) == magic;
}

// Only `text` is folded, so `upper_prefix` must be in upper case; a lower-case letter in it would
// never match.
bool iequals_prefix(std::string_view text, std::string_view upper_prefix) {
  if (text.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != upper_prefix[i]) return false;
  }
  return true;
}

std::string_view skip_leading_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f')) ++i;
  return s.substr(i);
}

// An HTML document begins, after white space, with one of these tags followed
// by a space or ">".
bool looks_like_html(std::string_view body) {
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  const auto text = skip_leading_space(body);
  return std::any_of(kTags.begin(), kTags.end(), [&](std::string_view tag) {
    if (!iequals_prefix(text, tag)) return false;
    // A comment opener counts whatever follows it, even nothing. The other tags need their
    // delimiter, which keeps "<PRE>" from passing as "<P" and turns down a body that ends right
    // after the tag name.
    if (tag == "<!--") return true;
    return text.size() > tag.size() && (text[tag.size()] == ' ' || text[tag.size()] == '>');
  });
}

// A byte string that marks a body as `type` when it stands exactly at `offset`.
struct Signature {
  std::size_t offset;
  std::string_view magic;
  std::string_view type;
};

using namespace std::string_view_literals;
// Searched in order, and the first match wins. The `sv` suffix keeps the zero bytes: as a plain C
// string the icon's magic would end at its first byte, be empty and match every body. Some
// literals are split because a hex escape takes in all hex digits after it, so the "E" of "ELF"
// would become part of "\x7F".
constexpr std::array kSignatures = {
    // images
    Signature{0, "\x89PNG\r\n\x1A\n"sv, "image/png"sv},
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"sv},
    Signature{0, "GIF87a"sv, "image/gif"sv},
    Signature{0, "GIF89a"sv, "image/gif"sv},
    Signature{0, "BM"sv, "image/bmp"sv},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"sv},
    Signature{0, "II*\x00"sv, "image/tiff"sv},
    Signature{0, "MM\x00*"sv, "image/tiff"sv},
    // fonts
    Signature{0, "wOFF"sv, "font/woff"sv},
    Signature{0, "wOF2"sv, "font/woff2"sv},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "font/ttf"sv},
    Signature{0, "OTTO"sv, "font/otf"sv},
    // audio and video
    Signature{0, "ID3"sv, "audio/mpeg"sv},
    Signature{0, "fLaC"sv, "audio/x-flac"sv},
    Signature{0, "OggS"sv, "audio/ogg"sv},
    Signature{0, "\x1A\x45\xDF\xA3"sv, "video/webm"sv},
    // archives
    Signature{0, "PK\x03\x04"sv, "application/zip"sv},
    Signature{0, "\x1F\x8B"sv, "application/gzip"sv},
    Signature{0, "BZh"sv, "application/x-bzip2"sv},
    Signature{0, "7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"sv},
    Signature{0,
              "\xFD"
              "7zXZ\x00"sv,
              "application/x-xz"sv},
    Signature{0, "Rar!\x1A\x07"sv, "application/vnd.rar"sv},
    Signature{257, "ustar"sv, "application/x-tar"sv},
    // executables
    Signature{0,
              "\x7F"
              "ELF"sv,
              "application/x-executable"sv},
    Signature{0, "MZ"sv, "application/vnd.microsoft.portable-executable"sv},
    Signature{0, "\xCF\xFA\xED\xFE"sv, "application/x-mach-binary"sv},
    Signature{0, "\xCA\xFE\xBA\xBE"sv, "application/x-mach-binary"sv},
    Signature{0,
              "\x00"
              "asm"sv,
              "application/wasm"sv},
};

// Looks at what follows the last dot, case included, and falls back to HTML: "app.min.js" gives
// "text/javascript", while "style.CSS" and a name without a dot give "text/html".
std::string extension_type(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const auto ext = name.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kTable[] = {
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"bin", "application/octet-stream"},
  };
  for (const auto& row : kTable) {
    if (row.ext == ext) return std::string(row.type);
  }
  return "text/html";
}

}  // namespace

// The HTML and XML tests skip leading white space; the signatures must stand at their exact
// offsets in the untouched body. No match gives nullopt, which leaves the choice to the caller.
std::optional<std::string> sniffed_type(std::string_view body) {
  if (looks_like_html(body)) return "text/html";
  const auto text = skip_leading_space(body);
  if (text.starts_with("<?xml")) return "text/xml";
  if (body.starts_with("#!")) return "text/x-shellscript";
  // MP4 and relatives carry "ftyp" at offset 4; WebP and WAV are RIFF containers.
  if (starts_with_at(body, 4, "ftyp")) {
    // The brand after "ftyp" tells AVIF images apart; a file with another brand is reported as MP4
    // video.
    if (starts_with_at(body, 8, "avif")) return "image/avif";
    return "video/mp4";
  }
  // Bytes 4 to 7 of a RIFF file hold its size, so they are left out of the comparison. Other RIFF
  // forms match nothing further down either and end as nullopt.
  if (starts_with_at(body, 0, "RIFF") && starts_with_at(body, 8, "WEBP")) return "image/webp";
  if (starts_with_at(body, 0, "RIFF") && starts_with_at(body, 8, "WAVE")) return "audio/x-wav";
  for (const auto& sig : kSignatures) {
    if (starts_with_at(body, sig.offset, sig.magic)) return std::string(sig.type);
  }
  return std::nullopt;
}

// SVG goes by name because its content would mislead: a drawing that opens with "<?xml" would be
// sniffed as "text/xml". For other names the content outranks the extension, so "notes.txt"
// starting with "<html>" is served as "text/html".
std::string content_type_for(std::string_view name, std::string_view body) {
  if (name.ends_with(".svg")) return extension_type(name);
  if (auto sniffed = sniffed_type(body); sniffed && *sniffed != "text/plain") return *sniffed;
  return extension_type(name);
}

}  // namespace qv
