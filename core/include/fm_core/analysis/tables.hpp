// tables.hpp — the constant tables of the analyses: the four attribute groups (technical,
// mental, physical, goalkeeping; every attribute lies in exactly one) and the ten key attributes
// of each position, used by the projections and by similar players.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "fm_core/game_link/player.hpp"

namespace fm_core {

enum class AttributeCategory : std::uint8_t { Technical = 0, Mental = 1, Physical = 2, Goalkeeping = 3 };

inline constexpr std::array<std::string_view, 14> TECHNICAL_ATTRIBUTES{
    "corners",   "crossing", "dribbling",      "finishing", "first_touch", "free_kick_taking",
    "heading",   "long_shots", "long_throws",  "marking",   "passing",     "penalty_taking",
    "tackling",  "technique"};
inline constexpr std::array<std::string_view, 14> MENTAL_ATTRIBUTES{
    "aggression", "anticipation", "bravery",      "composure",   "concentration",
    "decisions",  "determination", "flair",       "leadership",  "off_the_ball",
    "positioning", "teamwork",    "vision",       "work_rate"};
inline constexpr std::array<std::string_view, 8> PHYSICAL_ATTRIBUTES{
    "acceleration", "agility", "balance", "jumping_reach", "natural_fitness", "pace", "stamina",
    "strength"};
inline constexpr std::array<std::string_view, 11> GOALKEEPING_ATTRIBUTES{
    "aerial_reach", "command_of_area", "communication", "eccentricity", "handling", "kicking",
    "one_on_ones",  "punching",        "reflexes",      "rushing_out",  "throwing"};

// The four lists in category order (Technical, Mental, Physical, Goalkeeping).
inline constexpr std::array<std::span<const std::string_view>, 4> ATTRIBUTE_GROUPS{
    TECHNICAL_ATTRIBUTES, MENTAL_ATTRIBUTES, PHYSICAL_ATTRIBUTES, GOALKEEPING_ATTRIBUTES};

struct PositionKeys {
  std::string_view label;
  std::array<std::string_view, 10> attributes;
};

inline constexpr std::array<PositionKeys, kPositionCount> POSITION_KEY_ATTRIBUTES{{
    {"GK", {"handling", "reflexes", "one_on_ones", "aerial_reach", "command_of_area",
            "communication", "kicking", "positioning", "concentration", "agility"}},
    {"SW", {"marking", "tackling", "heading", "positioning", "anticipation", "concentration",
            "composure", "decisions", "passing", "strength"}},
    {"D(C)", {"marking", "tackling", "heading", "positioning", "anticipation", "concentration",
              "strength", "jumping_reach", "composure", "decisions"}},
    {"D(L)", {"tackling", "marking", "crossing", "pace", "acceleration", "stamina", "positioning",
              "work_rate", "passing", "concentration"}},
    {"D(R)", {"tackling", "marking", "crossing", "pace", "acceleration", "stamina", "positioning",
              "work_rate", "passing", "concentration"}},
    {"WB(L)", {"crossing", "dribbling", "tackling", "pace", "acceleration", "stamina",
               "work_rate", "off_the_ball", "first_touch", "marking"}},
    {"WB(R)", {"crossing", "dribbling", "tackling", "pace", "acceleration", "stamina",
               "work_rate", "off_the_ball", "first_touch", "marking"}},
    {"DM", {"tackling", "marking", "positioning", "passing", "anticipation", "decisions",
            "concentration", "teamwork", "stamina", "first_touch"}},
    {"M(C)", {"passing", "first_touch", "technique", "vision", "decisions", "teamwork", "stamina",
              "anticipation", "composure", "off_the_ball"}},
    {"M(L)", {"crossing", "dribbling", "passing", "pace", "acceleration", "stamina", "technique",
              "first_touch", "off_the_ball", "agility"}},
    {"M(R)", {"crossing", "dribbling", "passing", "pace", "acceleration", "stamina", "technique",
              "first_touch", "off_the_ball", "agility"}},
    {"AM(L)", {"dribbling", "crossing", "pace", "acceleration", "technique", "first_touch",
               "off_the_ball", "agility", "passing", "finishing"}},
    {"AM(R)", {"dribbling", "crossing", "pace", "acceleration", "technique", "first_touch",
               "off_the_ball", "agility", "passing", "finishing"}},
    {"AM(C)", {"passing", "vision", "technique", "first_touch", "dribbling", "off_the_ball",
               "decisions", "composure", "long_shots", "anticipation"}},
    {"ST", {"finishing", "off_the_ball", "composure", "first_touch", "anticipation", "pace",
            "acceleration", "heading", "dribbling", "strength"}},
}};

// The key attributes of the position labelled `label`, or nullptr.
const PositionKeys* position_keys(std::string_view label);

// The category of each attribute, in ATTRIBUTE_TABLE order.
const std::array<AttributeCategory, kAttributeCount>& attribute_categories();

// The value at `name`'s place in ATTRIBUTE_TABLE (exact name); none for another name or a list
// too short to hold it.
std::optional<std::uint8_t> attribute_by_name(std::span<const std::uint8_t> attrs,
                                              std::string_view name);

}  // namespace fm_core
