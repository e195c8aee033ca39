// analysis_json.hpp — small writers the analysis answers share on top of JsonObjectWriter: a
// 64-bit float as the shortest text that reads back to the same value (never NaN or infinity:
// the analyses keep every value finite, and a value that is not is written as 0), optional
// integers and texts as null when absent, a list of small integers, the head of a player row,
// and the answer of a job that wrote its own JSON text.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/command.hpp"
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

// A JSON array of `items`, each written by `write_item(out, item)`.
template <class Items, class WriteItem>
void append_array(std::string& out, const Items& items, WriteItem write_item) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    write_item(out, item);
  }
  out += ']';
}

inline void append_byte_list(std::string& out, std::span<const std::uint8_t> values) {
  append_array(out, values, [](std::string& o, std::uint8_t v) { o += std::to_string(v); });
}

// The first members of a listed player, shared by the radar and similar-players rows:
// "addr", "uid" (null when unknown), "name", "club" (null when none).
inline void write_player_head(fm_core::JsonObjectWriter& row, std::uint64_t addr,
                              const std::optional<std::uint32_t>& uid, std::string_view name,
                              const std::optional<std::string>& club) {
  row.key("addr") += std::to_string(addr);
  append_optional_integer(row.key("uid"), uid);
  fm_core::append_json_string(row.key("name"), name);
  append_optional_text(row.key("club"), club);
}

// The answer of a blocking job that wrote its JSON text itself, or the first failure: the job's
// own (it did not run to its end), else the work's.
inline CommandResult text_reply(fm_core::Result<fm_core::Result<std::string>> job) {
  if (!job) return fm_core::fail(std::move(job).error());
  if (!*job) return fm_core::fail(std::move(*job).error());
  return Reply::raw(std::move(**job));
}

}  // namespace app_lib::commands
