// json_write.cpp — JSON string escaping and the small object writer that command answers are
// built with. Strings are escaped through a cursor into a buffer made large enough beforehand, so
// no single character pays for a capacity check.
#include "fm_core/common/json_write.hpp"

#include <array>
#include <cstring>

#include "fm_core/common/utf8.hpp"

namespace fm_core {
namespace {

constexpr char kHex[] = "0123456789abcdef";

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace

namespace json_detail {

// At most 6 bytes of output per byte of `text`, plus the quotes.
char* put_json_string(char* out, std::string_view text) {
  *out++ = '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Runs of bytes that need no escape and no check are copied whole.
    std::size_t run = pos;
    while (run < text.size()) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out = put(out, text.substr(pos, run - pos));
    pos = run;
    if (pos == text.size()) break;
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      const auto cp = decode_utf8_at(text, pos);
      if (cp) {
        out = put(out, text.substr(pos, cp->length));
        pos += cp->length;
      } else {
        out = put(out, "\xEF\xBF\xBD");
        ++pos;
      }
      continue;
    }
    switch (c) {
      case '"': out = put(out, "\\\""); break;
      case '\\': out = put(out, "\\\\"); break;
      case '\b': out = put(out, "\\b"); break;
      case '\f': out = put(out, "\\f"); break;
      case '\n': out = put(out, "\\n"); break;
      case '\r': out = put(out, "\\r"); break;
      case '\t': out = put(out, "\\t"); break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out = put(out, std::string_view(escaped, sizeof escaped));
      }
    }
    ++pos;
  }
  *out++ = '"';
  return out;
}

}  // namespace json_detail

using json_detail::json_string_bound;
using json_detail::put_json_string;

void append_json_string(std::string& out, std::string_view text) {
  // Usual texts (names, keys, dates) are escaped into a local buffer and appended once; a long
  // text is escaped straight into room made in `out`.
  std::array<char, 1536> local;
  if (json_string_bound(text) <= local.size()) {
    const char* const end = put_json_string(local.data(), text);
    out.append(local.data(), static_cast<std::size_t>(end - local.data()));
    return;
  }
  const std::size_t old = out.size();
  out.resize(old + json_string_bound(text));
  char* const end = put_json_string(out.data() + old, text);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

JsonObjectWriter::JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

std::string& JsonObjectWriter::key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  append_json_string(out_, name);
  out_ += ':';
  return out_;
}

void JsonObjectWriter::close() { out_ += '}'; }

}  // namespace fm_core
