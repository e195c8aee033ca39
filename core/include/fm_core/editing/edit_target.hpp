// edit_target.hpp — where one `Edit` lands in a game player object: the byte offset from the
// object's start and the raw byte to store there, or why it cannot be stored (an unknown name or
// a value out of range). Resolution never touches the game; the apply engine, the edit plan, the
// preview and the undo call it for every edit before they read or write anything.
//
// Player object bytes written here: 351 + game index for the 47 attributes and the 7 hidden
// attributes (raw = shown × 5), 612 `ca`, 614 `pa` (raw = value, 1..200), 760..767 the eight
// personality values (raw = shown, 0..20 for controversy, 1..20 for the others).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fm_core/common/edit.hpp"

namespace fm_core {

inline constexpr std::uint64_t kCaOffset = 612;
inline constexpr std::uint64_t kPaOffset = 614;

// The result of resolving one edit: `resolved` with offset and raw, or `code` ("out_of_range",
// "unknown_attr") and the full `message` of the check.
struct EditTarget {
  bool resolved = false;
  std::uint64_t offset = 0;
  std::uint8_t raw = 0;
  std::string code;
  std::string message;
};

// The game index of an attribute or hidden attribute (the 47 attribute names first, then the
// seven hidden ones); exact, case-sensitive; none for any other name.
std::optional<std::uint64_t> attribute_game_index(std::string_view name);

// The offset of a personality field (760..767) by its exact name; none otherwise.
std::optional<std::uint64_t> personality_offset(std::string_view name);

// The offset an attr or personality edit addresses; none for ca, pa and unknown names.
std::optional<std::uint64_t> edit_field_offset(const Edit& edit);

// Resolves `edit`: the name is checked before the range. Messages: "value {} outside 1-200"
// (Some(v) / None), "unknown attribute '{}'", "display {} outside 1-20",
// "unknown personality '{}'", "value {} outside {}-20".
EditTarget resolve_edit_target(const Edit& edit);

// True when two raw bytes of an edit of `kind` hold the same value: shown values (byte / 5,
// rounded half away from zero) for attributes, raw bytes for every other kind.
bool same_edit_value(EditKind kind, std::uint8_t a, std::uint8_t b);

}  // namespace fm_core
