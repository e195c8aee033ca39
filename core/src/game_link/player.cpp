// player.cpp — lookups over the constant player tables.
#include "fm_core/game_link/player.hpp"

#include <cmath>

namespace fm_core {

// Any section other than "attrs" or "hidden" is looked up among the personality fields, so an
// unknown section can still give true.
bool is_player_field(std::string_view section, std::string_view name) {
  if (section == "attrs") {
    for (const auto& row : ATTRIBUTE_TABLE)
      if (row.name == name) return true;
    return false;
  }
  if (section == "hidden") {
    for (const auto& row : HIDDEN_ATTRIBUTES)
      if (row.name == name) return true;
    return false;
  }
  for (auto field : PERSONALITY_FIELDS)
    if (field == name) return true;
  return false;
}

// The order is a contract: hidden_or_personality_value pairs slot i with EXTRA_VALUE_NAMES[i], so
// reordering one without the other returns another field's value.
std::array<std::uint8_t, kHiddenCount + kPersonalityCount> extra_values(const Player& p) {
  const HiddenValues& h = p.hidden;
  const PersonalityValues& v = p.personality;
  return {h.left_foot,     h.right_foot,      h.dirtiness,      h.consistency, h.important_matches,
          h.injury_proneness, h.versatility,  v.adaptability,   v.ambition,    v.loyalty,
          v.pressure,      v.professionalism, v.sportsmanship,  v.temperament, v.controversy};
}

std::optional<std::uint8_t> hidden_or_personality_value(const Player& p, std::string_view name) {
  for (std::size_t i = 0; i < EXTRA_VALUE_NAMES.size(); ++i)
    if (EXTRA_VALUE_NAMES[i] == name) return extra_values(p)[i];
  return std::nullopt;
}

// The result also indexes Player::attrs, which fill_player fills in table order; it is not the
// row's own `index`, which is an offset into the object's attribute bytes.
std::optional<std::size_t> attribute_position(std::string_view name) {
  for (std::size_t i = 0; i < ATTRIBUTE_TABLE.size(); ++i)
    if (ATTRIBUTE_TABLE[i].name == name) return i;
  return std::nullopt;
}

// Undetermined gives a null pointer, so check before building a string from it.
const char* origin_name(Origin o) {
  switch (o) {
    case Origin::Real: return "real";
    case Origin::Regen: return "regen";
    case Origin::Undetermined: return nullptr;
  }
  return nullptr;
}

}  // namespace fm_core
