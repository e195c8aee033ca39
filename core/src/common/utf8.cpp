// utf8.cpp — strict UTF-8 decoding (RFC 3629: no overlongs, no surrogates, nothing above
// U+10FFFF) and the Unicode white-space trim.
#include "fm_core/common/utf8.hpp"

#include <cstring>

namespace fm_core {

// Decodes one code point strictly, and builds validation, lossy repair and trimming on that
// decoder. A failed decode carries no length, so each caller decides how to go on: validation
// fails, repair replaces one byte and moves to the next, and trimming stops there.
std::optional<CodePoint> decode_utf8_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return CodePoint{lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t min_value = 0;
  if ((lead & 0xE0) == 0xC0) {
    // `min_value` is the smallest code point that needs this length. The bytes C0 80 decode to 0,
    // below 0x80, and are refused as an overlong form.
    length = 2, value = lead & 0x1F, min_value = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, min_value = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, min_value = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - pos < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t cont = byte(i);
    if ((cont & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (cont & 0x3F);
  }
  if (value < min_value || value > 0x10FFFF) return std::nullopt;
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  return CodePoint{value, length};
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
      // ASCII runs eight bytes at a time.
      std::uint64_t word = 0;
      while (text.size() - pos >= sizeof word) {
        std::memcpy(&word, text.data() + pos, sizeof word);
        // A set high bit in any of the eight bytes means non-ASCII, whatever the machine's byte
        // order.
        if ((word & 0x8080808080808080ULL) != 0) break;
        pos += sizeof word;
      }
      // Steps singly through the ASCII bytes of a mixed word or of a tail shorter than eight.
      if (pos < text.size() && static_cast<std::uint8_t>(text[pos]) < 0x80) ++pos;
      continue;
    }
    const auto cp = decode_utf8_at(text, pos);
    if (!cp) return false;
    pos += cp->length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto cp = decode_utf8_at(text, pos);
    if (!cp) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a cut-off E2 82 becomes two replacement characters.
      ++pos;
      continue;
    }
    out.append(text, pos, cp->length);
    pos += cp->length;
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028:
    case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim_unicode_space(std::string_view text) {
  const auto plain_edge = [](char c) {  // an ASCII byte that is no white space
    return static_cast<std::uint8_t>(c) < 0x80 && !is_unicode_space(static_cast<char32_t>(c));
  };
  // Text with a plain ASCII byte at both ends has nothing to trim and skips the decoding.
  if (text.empty() || (plain_edge(text.front()) && plain_edge(text.back()))) return text;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto cp = decode_utf8_at(text, begin);
    if (!cp || !is_unicode_space(cp->value)) break;
    begin += cp->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point (at most 4 bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80)
      --start;
    const auto cp = decode_utf8_at(text.substr(0, end), start);
    // The code point must end exactly at `end`. For a space followed by a stray 0x80, the step
    // back lands on the space, whose length of 1 falls short, so both bytes stay.
    if (!cp || start + cp->length != end || !is_unicode_space(cp->value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace fm_core
