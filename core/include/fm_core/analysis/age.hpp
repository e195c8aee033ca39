// age.hpp — a player's age on the game date, the one rule every analysis uses: with a date that
// reads as "YYYY-MM-DD", its year minus the birth year, minus 1 before the birthday (the stored
// birth year when `birth` does not read as a date); without one, 2027 minus the birth year. The
// date is read once per call of an analysis, not once per player.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "fm_core/game_link/player.hpp"
#include "fm_core/game_link/value.hpp"

namespace fm_core {

struct AgeReference {
  std::optional<Ymd> date;  // none: ages count from DEFAULT_REFERENCE_YEAR
};

// The reference of an optional date text; a text that does not read as a date gives none.
AgeReference age_reference(std::optional<std::string_view> date_text);

// The age on `ref` of a player born on `birth` (text) in `birth_year`, limited to the signed
// 32-bit range.
std::int32_t age_on(std::string_view birth, std::uint16_t birth_year, const AgeReference& ref);
inline std::int32_t age_on(const Player& p, const AgeReference& ref) {
  return age_on(p.birth, p.birth_year, ref);
}

}  // namespace fm_core
