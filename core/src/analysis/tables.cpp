// tables.cpp — look-ups over the constant analysis tables.
#include "fm_core/analysis/tables.hpp"

#include <algorithm>

namespace fm_core {

// Answers questions about positions and attributes from fixed tables; an unknown label or name
// gives null or an empty optional, which callers must test before use.
const PositionKeys* position_keys(std::string_view label) {
  for (const PositionKeys& keys : POSITION_KEY_ATTRIBUTES)
    if (keys.label == label) return &keys;
  return nullptr;
}

const std::array<AttributeCategory, kAttributeCount>& attribute_categories() {
  static const std::array<AttributeCategory, kAttributeCount> table = [] {
    std::array<AttributeCategory, kAttributeCount> out{};
    for (std::size_t i = 0; i < kAttributeCount; ++i) {
      // Goalkeeping stays for a name listed in none of the first three groups. The cast below
      // needs those groups in the order of the enum's values.
      out[i] = AttributeCategory::Goalkeeping;
      for (std::size_t c = 0; c < 3; ++c) {
        const auto& names = ATTRIBUTE_GROUPS[c];
        if (std::find(names.begin(), names.end(), ATTRIBUTE_TABLE[i].name) != names.end())
          out[i] = static_cast<AttributeCategory>(c);
      }
    }
    return out;
  }();
  return table;
}

std::optional<std::uint8_t> attribute_by_name(std::span<const std::uint8_t> attrs,
                                              std::string_view name) {
  const std::optional<std::size_t> index = attribute_position(name);
  // A list too short for the index gives none instead of a read past its end.
  if (!index || *index >= attrs.size()) return std::nullopt;
  return attrs[*index];
}

}  // namespace fm_core
