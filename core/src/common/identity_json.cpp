// identity_json.cpp — the Identity reader.
#include "fm_core/common/identity_json.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "fm_core/common/json_read.hpp"

namespace fm_core {

// Builds an Identity from either of two JSON shapes, a three-element array in field order or an
// object with the three named keys, and stops at the first fault. For an object the repeated keys
// are checked first, then the type of each known member, then absent fields.
Result<Identity> read_identity_json(const nlohmann::json& value, const RepeatedKeys& repeated) {
  using json_read::read_string;
  static constexpr std::string_view kExpected = "struct Identity";
  static constexpr std::array<std::string_view, 3> kFields = {"first_name", "last_name", "birth"};

  if (value.is_array()) {
    if (value.size() < kFields.size())
      return fail(json_read::invalid_length(value.size(), "struct Identity with 3 elements"));
    if (value.size() > kFields.size())
      return fail(json_read::invalid_length(value.size(), "fewer elements in array"));
    std::array<std::string, 3> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto text = read_string(value[i]);
      if (!text) return fail(std::move(text).error());
      texts[i] = std::move(*text);
    }
    return Identity{std::move(texts[0]), std::move(texts[1]), std::move(texts[2])};
  }
  if (!value.is_object()) return fail(json_read::invalid_type(value, kExpected));
  // The parsed object holds each key once, so a repeat shows only in the separate record.
  if (auto twice = repeated.first_among(kFields)) return fail(json_read::duplicate_field(*twice));

  // The object's keys come in ascending byte order; known ones are read as they come.
  std::array<std::optional<std::string>, 3> fields;
  // Unknown keys match no field and are skipped with their values unread. With numbers in both
  // "birth" and "last_name", the fault reported is the one for "birth".
  for (const auto& [key, item] : value.items()) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (key != kFields[i]) continue;
      auto text = read_string(item);
      if (!text) return fail(std::move(text).error());
      fields[i] = std::move(*text);
    }
  }
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (!fields[i]) return fail(json_read::missing_field(kFields[i]));
  return Identity{std::move(*fields[0]), std::move(*fields[1]), std::move(*fields[2])};
}

}  // namespace fm_core
