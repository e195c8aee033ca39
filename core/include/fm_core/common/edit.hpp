// edit.hpp — `Edit`, the one record of a staged change to one value of one player (an attribute,
// a hidden attribute, a personality value, the current or the potential ability), and its JSON
// form in command answers. Edits come from the front end's staging list, from bulk plans and from
// edit-pack imports; nothing reaches the game before a preview and a confirmed apply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fm_core/common/json_write.hpp"

namespace fm_core {

// What an edit changes. The numbers are the declared order of the JSON names.
enum class EditKind : std::uint8_t { Attr = 0, Ca = 1, Pa = 2, Personality = 3 };

// "attr", "ca", "pa" or "personality".
std::string_view edit_kind_name(EditKind kind);

struct Edit {
  std::string first_name;  // the player's identity, matched exactly
  std::string last_name;
  std::string birth;       // "YYYY-MM-DD" (not checked here)
  std::string attr;        // attribute, hidden or personality name; empty for ca and pa
  std::uint8_t display = 0;  // new shown value for attr and personality; 0 for ca and pa
  EditKind kind = EditKind::Attr;
  std::optional<std::int64_t> value;        // new ability for ca and pa (1..200)
  std::optional<std::uint8_t> expected_old;  // ca and pa: the value the caller last saw
  bool operator==(const Edit&) const = default;
};

// Writes the member "edit" of the object `w` is writing: an object with the eight keys in
// declared order, compact, `value` and `expected_old` as null when absent.
void write_edit_json(JsonObjectWriter& w, const Edit& edit);

}  // namespace fm_core
