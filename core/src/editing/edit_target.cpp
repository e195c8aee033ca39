// edit_target.cpp — resolving edits to their byte in a player object.
#include "fm_core/editing/edit_target.hpp"

#include <string>

#include "fm_core/game_link/player.hpp"

namespace fm_core {

// Turns an edit into a byte offset inside a player object and the raw byte to store there.
// Attribute names are looked up in the visible table first and then in the hidden one, personality
// names by their position in a list, while the two abilities have fixed offsets.
// resolve_edit_target also checks ranges and explains a refusal with a code and a text;
// edit_field_offset checks no value.
std::optional<std::uint64_t> attribute_game_index(std::string_view name) {
  for (const AttributeRow& row : ATTRIBUTE_TABLE)
    if (row.name == name) return row.index;
  for (const AttributeRow& row : HIDDEN_ATTRIBUTES)
    if (row.name == name) return row.index;
  return std::nullopt;
}

// Personality values are consecutive bytes in list order, so the third name lies at the base plus
// 2 and the list order must match the object's layout.
std::optional<std::uint64_t> personality_offset(std::string_view name) {
  for (std::size_t i = 0; i < PERSONALITY_FIELDS.size(); ++i)
    if (PERSONALITY_FIELDS[i] == name) return kPersonalityBase + i;
  return std::nullopt;
}

// Gives an offset only for fields addressed by name; Ca and Pa yield nothing here although
// resolve_edit_target knows their offsets.
std::optional<std::uint64_t> edit_field_offset(const Edit& edit) {
  switch (edit.kind) {
    case EditKind::Attr:
      if (auto index = attribute_game_index(edit.attr)) return kAttributeBase + *index;
      return std::nullopt;
    case EditKind::Personality:
      return personality_offset(edit.attr);
    case EditKind::Ca:
    case EditKind::Pa:
      return std::nullopt;
  }
  return std::nullopt;
}

namespace {

EditTarget refused(std::string code, std::string message) {
  EditTarget t;
  t.code = std::move(code);
  t.message = std::move(message);
  return t;
}

EditTarget resolved(std::uint64_t offset, std::uint8_t raw) {
  EditTarget t;
  t.resolved = true;
  t.offset = offset;
  t.raw = raw;
  return t;
}

}  // namespace

EditTarget resolve_edit_target(const Edit& edit) {
  switch (edit.kind) {
    case EditKind::Ca:
    case EditKind::Pa: {
      // The range is tested on the 64-bit value before the cast; otherwise 257 would wrap to 1.
      if (edit.value && *edit.value >= 1 && *edit.value <= 200)
        return resolved(edit.kind == EditKind::Ca ? kCaOffset : kPaOffset,
                        static_cast<std::uint8_t>(*edit.value));
      const std::string shown =
          edit.value ? "Some(" + std::to_string(*edit.value) + ")" : std::string("None");
      return refused("out_of_range", "value " + shown + " outside 1-200");
    }
    case EditKind::Attr: {
      auto index = attribute_game_index(edit.attr);
      if (!index) return refused("unknown_attr", "unknown attribute '" + edit.attr + "'");
      if (edit.display < 1 || edit.display > 20)
        return refused("out_of_range",
                       "display " + std::to_string(edit.display) + " outside 1-20");
      // An attribute is stored as five times its shown value: 13 becomes 65, and the maximum of 20
      // becomes 100.
      return resolved(kAttributeBase + *index, static_cast<std::uint8_t>(edit.display * 5));
    }
    case EditKind::Personality: {
      auto offset = personality_offset(edit.attr);
      if (!offset) return refused("unknown_attr", "unknown personality '" + edit.attr + "'");
      // Personality values are stored unscaled, and controversy alone may be 0.
      const int lowest = edit.attr == "controversy" ? 0 : 1;
      if (edit.display < lowest || edit.display > 20)
        return refused("out_of_range", "value " + std::to_string(edit.display) + " outside " +
                                           std::to_string(lowest) + "-20");
      return resolved(*offset, edit.display);
    }
  }
  return refused("unknown_attr", "unknown attribute '" + edit.attr + "'");
}

// Two different attribute bytes count as equal when they show as the same number; the other kinds
// compare exactly.
bool same_edit_value(EditKind kind, std::uint8_t a, std::uint8_t b) {
  if (kind == EditKind::Attr) return display_from_game_byte(a) == display_from_game_byte(b);
  return a == b;
}

}  // namespace fm_core
