// utf8.hpp — the few UTF-8 checks the player model needs on text that comes from game memory or
// from the front end: strict validation, code point stepping and trimming of Unicode white space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fm_core {

// One decoded code point and the number of bytes it took.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

// Decodes the code point that starts at `pos`; nullopt for an invalid, overlong, surrogate or
// truncated sequence, or a value above U+10FFFF.
std::optional<CodePoint> decode_utf8_at(std::string_view text, std::size_t pos);

// True when the whole text is well-formed UTF-8 (the empty text included).
bool is_valid_utf8(std::string_view text);

// The text with every byte that does not start a valid sequence replaced by U+FFFD (file names
// and file contents that must become text). Valid text comes back unchanged.
std::string to_utf8_lossy(std::string_view text);

// Unicode White_Space property (the characters a trim removes).
bool is_unicode_space(char32_t c);

// The text without leading and trailing Unicode white space. Invalid bytes stop the trim.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace fm_core
