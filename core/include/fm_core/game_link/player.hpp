// player.hpp — the decoded game player (`Player`), its sub-records and the constant tables that
// name the attributes, hidden attributes, personality values, positions and position groups.
// Every area reads these; the decoder in player_decode builds them from game memory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_core/common/identity.hpp"

namespace fm_core {

// The seven hidden attributes, as display values (game byte / 5, rounded).
struct HiddenValues {
  std::uint8_t left_foot = 0;
  std::uint8_t right_foot = 0;
  std::uint8_t dirtiness = 0;
  std::uint8_t consistency = 0;
  std::uint8_t important_matches = 0;
  std::uint8_t injury_proneness = 0;
  std::uint8_t versatility = 0;
  bool operator==(const HiddenValues&) const = default;
};

// The eight personality values, copied unchanged from game bytes 760..767.
struct PersonalityValues {
  std::uint8_t adaptability = 0;
  std::uint8_t ambition = 0;
  std::uint8_t loyalty = 0;
  std::uint8_t pressure = 0;
  std::uint8_t professionalism = 0;
  std::uint8_t sportsmanship = 0;
  std::uint8_t temperament = 0;
  std::uint8_t controversy = 0;
  bool operator==(const PersonalityValues&) const = default;
};

enum class Origin : std::uint8_t { Real = 0, Regen = 1, Undetermined = 2 };

enum class PositionGroup : std::uint8_t { GK = 0, DEF = 1, MID = 2, AM = 3, ST = 4 };

// One decoded player: the row of the loaded player list. Field order is the order of the keys
// in the player row JSON.
struct Player {
  std::uint64_t addr = 0;                   // object address in the game process
  std::string first_name;                   // UTF-8, 1..64 bytes
  std::string last_name;                    // UTF-8, 0..64 bytes
  std::string birth;                        // "YYYY-MM-DD", years 1900..2100
  std::uint16_t birth_year = 0;             // as the game stores it
  std::vector<std::uint8_t> attrs;          // 47 display values, ATTRIBUTE_TABLE order
  std::optional<std::string> club;          // club name
  std::optional<std::string> nation;        // nation name
  std::optional<std::string> nation_code;   // 2..4 ASCII letters
  std::vector<std::uint8_t> positions;      // 15 ratings 0..20, or empty
  std::optional<std::uint8_t> ca;           // 0..200
  std::optional<std::uint8_t> pa;           // 0..200
  std::optional<std::string> contract_end;  // "YYYY-MM-DD", year >= 1950
  std::optional<std::string> contract_start;
  std::optional<std::uint64_t> wage;         // display money units, never 0
  std::optional<std::uint64_t> release_fee;  // display money units
  std::optional<std::uint16_t> reputation;   // 0..10000
  std::optional<std::uint64_t> est_value;    // 1000..500,000,000
  HiddenValues hidden;
  PersonalityValues personality;
  std::optional<std::uint32_t> uid;       // never 0 or 0xFFFFFFFF
  std::optional<std::uint32_t> club_uid;  // never 0 or 0xFFFFFFFF
  Origin origin = Origin::Undetermined;

  bool operator==(const Player&) const = default;
};

struct AttributeRow {
  std::uint64_t index;  // game index; the byte lies at player offset 351 + index
  std::string_view name;
};

inline constexpr std::size_t kAttributeCount = 47;
inline constexpr std::size_t kHiddenCount = 7;
inline constexpr std::size_t kPersonalityCount = 8;
inline constexpr std::size_t kPositionCount = 15;
inline constexpr std::uint64_t kAttributeBase = 351;    // player offset of game index 0
inline constexpr std::uint64_t kPersonalityBase = 760;  // player offset of the first personality byte
inline constexpr std::uint64_t kPositionBase = 336;     // player offset of the first position rating

inline constexpr std::array<AttributeRow, kAttributeCount> ATTRIBUTE_TABLE{{
    {0, "crossing"},         {1, "dribbling"},       {2, "finishing"},
    {3, "heading"},          {4, "long_shots"},      {5, "marking"},
    {6, "off_the_ball"},     {7, "passing"},         {8, "penalty_taking"},
    {9, "tackling"},         {10, "vision"},         {11, "handling"},
    {12, "aerial_reach"},    {13, "command_of_area"}, {14, "communication"},
    {15, "kicking"},         {16, "throwing"},       {17, "anticipation"},
    {18, "decisions"},       {19, "one_on_ones"},    {20, "positioning"},
    {21, "reflexes"},        {22, "first_touch"},    {23, "technique"},
    {26, "flair"},           {27, "corners"},        {28, "teamwork"},
    {29, "work_rate"},       {30, "long_throws"},    {31, "eccentricity"},
    {32, "rushing_out"},     {33, "punching"},       {34, "acceleration"},
    {35, "free_kick_taking"}, {36, "strength"},      {37, "stamina"},
    {38, "pace"},            {39, "jumping_reach"},  {40, "leadership"},
    {42, "balance"},         {43, "bravery"},        {45, "aggression"},
    {46, "agility"},         {50, "natural_fitness"}, {51, "determination"},
    {52, "composure"},       {53, "concentration"},
}};

inline constexpr std::array<AttributeRow, kHiddenCount> HIDDEN_ATTRIBUTES{{
    {24, "left_foot"},
    {25, "right_foot"},
    {41, "dirtiness"},
    {44, "consistency"},
    {47, "important_matches"},
    {48, "injury_proneness"},
    {49, "versatility"},
}};

inline constexpr std::array<std::string_view, kPersonalityCount> PERSONALITY_FIELDS{
    "adaptability", "ambition",      "loyalty",     "pressure",
    "professionalism", "sportsmanship", "temperament", "controversy",
};

// The 7 hidden names in HIDDEN_ATTRIBUTES order, then the 8 personality names.
inline constexpr std::array<std::string_view, kHiddenCount + kPersonalityCount> EXTRA_VALUE_NAMES{
    "left_foot",    "right_foot",      "dirtiness",     "consistency",  "important_matches",
    "injury_proneness", "versatility", "adaptability",  "ambition",     "loyalty",
    "pressure",     "professionalism", "sportsmanship", "temperament",  "controversy",
};

inline constexpr std::array<std::string_view, kPositionCount> POSITION_NAMES{
    "GK", "SW", "D(L)", "D(C)", "D(R)", "M(C)", "M(L)", "DM",
    "M(R)", "AM(L)", "AM(C)", "AM(R)", "ST", "WB(L)", "WB(R)",
};

inline constexpr std::array<PositionGroup, kPositionCount> POSITION_GROUPS{
    PositionGroup::GK,  PositionGroup::DEF, PositionGroup::DEF, PositionGroup::DEF,
    PositionGroup::DEF, PositionGroup::MID, PositionGroup::MID, PositionGroup::MID,
    PositionGroup::MID, PositionGroup::AM,  PositionGroup::AM,  PositionGroup::AM,
    PositionGroup::ST,  PositionGroup::DEF, PositionGroup::DEF,
};

inline constexpr std::array<std::string_view, 5> POSITION_GROUP_NAMES{"GK", "DEF", "MID", "AM",
                                                                      "ST"};

// Whether (section, name) denotes a value of a Player: "attrs" -> the 47 attribute names,
// "hidden" -> the 7 hidden names, any other section -> the 8 personality names. Case-sensitive.
bool is_player_field(std::string_view section, std::string_view name);

// The hidden or personality value called `name` (exact match among EXTRA_VALUE_NAMES).
std::optional<std::uint8_t> hidden_or_personality_value(const Player& p, std::string_view name);
// The player's hidden and personality values in EXTRA_VALUE_NAMES order.
std::array<std::uint8_t, kHiddenCount + kPersonalityCount> extra_values(const Player& p);

// Index of `name` in ATTRIBUTE_TABLE, or nullopt.
std::optional<std::size_t> attribute_position(std::string_view name);

// Game byte (0..255) -> display value: byte / 5 rounded half away from zero. A whole byte over 5
// is never exactly a half, so the integer form (2 * byte + 5) / 10 gives the same value as the
// single-precision division and rounding, without a call per attribute.
constexpr std::uint8_t display_from_game_byte(std::uint8_t game_byte) {
  return static_cast<std::uint8_t>((2u * game_byte + 5u) / 10u);
}

const char* origin_name(Origin o);  // "real", "regen", or nullptr for undetermined

// The identity that ties journal rows, snapshot rows and edit packs to this player.
inline Identity identity_of(const Player& p) { return {p.first_name, p.last_name, p.birth}; }

}  // namespace fm_core
