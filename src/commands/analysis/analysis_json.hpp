// analysis_json.hpp — small writers the analysis answers share on top of JsonObjectWriter: a
// 64-bit float as the shortest text that reads back to the same value (never NaN or infinity:
// the analyses keep every value finite, and a value that is not is written as 0), optional
// integers and texts as null when absent, and a list of small integers.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fm_core/common/json_write.hpp"

namespace app_lib::commands {

inline void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) value = 0.0;
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, written.ptr);
}

template <class T>
void append_optional_integer(std::string& out, const std::optional<T>& value) {
  if (value)
    out += std::to_string(*value);
  else
    out += "null";
}

inline void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text)
    fm_core::append_json_string(out, *text);
  else
    out += "null";
}

inline void append_byte_list(std::string& out, std::span<const std::uint8_t> values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(values[i]);
  }
  out += ']';
}

// "first_name last_name", the name the analysis rows show.
inline std::string display_name(std::string_view first, std::string_view last) {
  std::string name;
  name.reserve(first.size() + 1 + last.size());
  name.append(first).append(" ").append(last);
  return name;
}

}  // namespace app_lib::commands
