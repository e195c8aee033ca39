// projection.hpp — one player's ability and attributes projected one to five years ahead under
// three scenarios. Driven by the age band of each year (growth up to 27, decline after), growth
// and decline factors from personality and fitness, and rules that spread each year's change of
// ability over the attributes by category, age and the key attributes of the natural positions.
// Pure computation over one Player; the projection command and squad_gap call it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fm_core/analysis/age.hpp"
#include "fm_core/analysis/tables.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/game_link/player.hpp"

namespace fm_core {

struct ProjectionYear {
  std::array<double, kAttributeCount> attrs{};                      // 1.0 .. 20.0, one decimal
  double technical = 0, mental = 0, physical = 0, goalkeeping = 0;  // group means, one decimal
  std::uint32_t year = 0;                                           // 1 .. N
  std::int32_t age = 0;                                             // age at the end of the year
  std::uint8_t ca = 0;                                              // projected ability
};

struct Projection {
  bool age_estimated = false;  // no usable game date: ages from 2027
  double growth = 1.0;         // rounded to two decimals
  double decline = 1.0;        // rounded to two decimals
  // The factor inputs, present only when they lie in 1 .. 20.
  std::optional<std::uint8_t> professionalism, determination, ambition, injury_proneness,
      natural_fitness;
  std::array<std::uint8_t, kAttributeCount> current{};  // display values (0 beyond the list)
  std::vector<ProjectionYear> optimistic, realistic, pessimistic;
};

struct ScenarioMultipliers {
  double growth;
  double decline;
};
inline constexpr ScenarioMultipliers kOptimistic{1.3, 0.6};
inline constexpr ScenarioMultipliers kRealistic{1.0, 1.0};
inline constexpr ScenarioMultipliers kPessimistic{0.6, 1.5};

// The projection of `p` over `years` with the game date `date_text` (none, or a text that does
// not read as a date: ages from 2027). Errors: "invalid_years" for years outside 1 .. 5 (tested
// first), "not_found" for a player without `ca` or without `pa`. A `pa` of 0 counts as 1.
Result<Projection> project_player(const Player& p, std::uint32_t years,
                                  std::optional<std::string_view> date_text);

// The age and ability at the end of the last year of the realistic scenario (what squad_gap
// reads), without the other two scenarios; the same errors as project_player.
struct ProjectedEnd {
  std::int32_t age = 0;
  std::uint8_t ca = 0;
};
Result<ProjectedEnd> project_realistic_end(const Player& p, std::uint32_t years,
                                           const AgeReference& ref);

// One scenario from start ability `start_ca` (at least 1, at most `potential`), the start age,
// the scenario's multipliers and the rounded factors; one entry per year 1 .. years.
std::vector<ProjectionYear> project_scenario(const Player& p, double start_ca, double potential,
                                             std::int32_t age, std::uint32_t years,
                                             ScenarioMultipliers multipliers, double growth,
                                             double decline);

// The mean of the values whose attribute lies in `category`, in ATTRIBUTE_TABLE order.
double attribute_group_mean(const std::array<double, kAttributeCount>& values,
                            AttributeCategory category);

}  // namespace fm_core
