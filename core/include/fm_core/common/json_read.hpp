// json_read.hpp — typed reads of untrusted JSON values, with one consistent wording for what
// went wrong. Every reader of a command argument (plain values and records alike) describes its
// faults in these words, modelled on serde's:
//   invalid type: <what was found>, expected <what was wanted>
//   invalid value: <what was found>, expected <what was wanted>
//   invalid length <n>, expected <what was wanted>
//   missing field `<name>`            duplicate field `<name>`
// <what was found> is one of: string "<text>", integer `<n>`, floating point `<x>`,
// boolean `<b>`, null, sequence, map, byte array.
// Integers: a number written with a fraction or an exponent is a floating point value and is
// never accepted as an integer, not even 1.0. The failure's text is the Error's `code`.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fm_core/common/lib.hpp"

namespace fm_core::json_read {

using Json = nlohmann::json;

// What a value is, in the words above ("string \"x\"", "integer `5`", "map").
std::string describe(const Json& value);

Error invalid_type(const Json& found, std::string_view expected);
Error invalid_value(const Json& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view field);
Error duplicate_field(std::string_view field);

Result<std::string> read_string(const Json& value);  // expected "a string"
Result<bool> read_bool(const Json& value);           // expected "a boolean"
Result<std::int64_t> read_i64(const Json& value);    // expected "i64"
Result<std::uint64_t> read_u64(const Json& value);   // expected "u64"
Result<std::uint32_t> read_u32(const Json& value);   // expected "u32"
Result<std::uint8_t> read_u8(const Json& value);     // expected "u8"

// A JSON array read element by element with `read_element`; the first failing element fails
// the whole list with its own description. Anything but an array: expected "a sequence".
template <class F>
auto read_list(const Json& value, F&& read_element)
    -> Result<std::vector<std::decay_t<decltype(*read_element(value))>>> {
  using T = std::decay_t<decltype(*read_element(value))>;
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    auto item = read_element(element);
    if (!item) return fail(std::move(item).error());
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace fm_core::json_read
