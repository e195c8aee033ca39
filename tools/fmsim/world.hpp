// world.hpp — the simulated game world: nations, clubs, players with their contracts, the game
// date, the user's club and the decoys. Values are held the way the game stores them (game bytes,
// raw money units, day-of-year dates), so a world can describe any object the game could hold,
// broken ones included. world_json.cpp reads and writes it; world_gen.cpp makes plausible ones;
// layout.cpp puts it into memory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fmsim {

inline constexpr const char* kSupportedBuild = "27.0.1+2494687";
inline constexpr std::uint32_t kNoAmount = 0xFFFFFFFF;

// A bad world (file or generator input). The text names the place: "players[3].birth: ...".
class WorldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A date as the game stores it: day of the year (1 = 1 January) and year. Any values may be held,
// so that impossible dates can be laid out on purpose.
struct GameDay {
  std::uint16_t day = 1;
  std::uint16_t year = 2000;
  bool operator==(const GameDay&) const = default;
};

// Parses "YYYY-MM-DD" (a real calendar date, years 0..9999) into a GameDay; nullopt otherwise.
std::optional<GameDay> parse_date(std::string_view text);
// Formats a GameDay as "YYYY-MM-DD" when it is a real date of the years 1..9999; nullopt otherwise.
std::optional<std::string> format_date(GameDay d);

// Bytes written over an object after it is laid out (the escape hatch for odd layouts).
struct BytePatch {
  std::uint32_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

// A text as the game holds it: valid UTF-8 normally, any bytes on purpose; nullopt = no string
// (a null pointer where the string's cell would be).
using GameText = std::optional<std::string>;

struct Clause {
  std::uint16_t type = 0;
  std::uint16_t param = 0xFFFF;
  std::uint32_t amount = kNoAmount;  // raw money units, kNoAmount for clauses without one
};

struct CompetitionWin {
  std::uint32_t id = 0;
  std::uint32_t amount = 0;
};

struct Award {
  std::uint32_t amount = 0;
  bool object = true;  // false: the award's object address points to unmapped memory
};

struct Contract {
  GameDay start;
  std::uint8_t start_flags = 0;  // upper 7 bits of byte +69 (other game data; the reader ignores them)
  GameDay end;
  std::uint32_t wage_raw = 0;
  std::vector<Clause> clauses;
  std::uint32_t spare_items = 0;  // reserved room after the clause list (capacity beyond end)
  std::vector<CompetitionWin> competition_wins;
  std::vector<Award> awards;
  bool foreign_class = false;  // the object carries another class's table instead of FULL_CONTRACT
  std::vector<BytePatch> patches;
};

inline constexpr std::uint32_t kPlayerObjectSize = 992;    // bytes laid out per player object
inline constexpr std::uint32_t kContractObjectSize = 176;  // bytes laid out per contract object
inline constexpr std::size_t kGameAttributeCount = 54;  // game indexes 0..53 (bytes 351..404)
inline constexpr std::size_t kPositions = 15;
inline constexpr std::size_t kPersonality = 8;

struct Player {
  GameText first_name;
  GameText last_name;
  GameDay birth;
  std::uint32_t uid = 0;
  std::optional<std::string> club;    // club name, none = no team pointer
  std::uint8_t team = 0;              // 0 first team, 1 reserve team of the same club
  std::optional<std::string> nation;  // nation code, none = no nation pointer
  std::uint8_t ca = 0;
  std::uint8_t pa = 0;
  std::uint16_t reputation = 0;
  std::array<std::uint8_t, kGameAttributeCount> attr_bytes{};  // game scale (display x 5)
  std::array<std::uint8_t, kPositions> positions{};
  std::array<std::uint8_t, kPersonality> personality{};
  std::optional<Contract> contract;
  std::vector<BytePatch> patches;
};

struct Nation {
  std::string name;
  std::string code;
};

struct Club {
  std::string name;
  std::uint32_t id = 0;
  std::optional<std::string> nation;  // nation code
};

// Memory that looks like, but is not, something the tool looks for.
struct Decoys {
  std::uint32_t stray = 0;        // aligned copies of the player table address in unrelated memory
  std::uint32_t misaligned = 0;   // copies at addresses 4 modulo 8
  std::uint32_t truncated = 0;    // player-looking objects that end at an unmapped page
  std::uint32_t club_detect = 0;  // club-detection objects whose pointers lead nowhere
};

struct World {
  std::optional<std::string> build = std::string(kSupportedBuild);  // none: no version resource
  bool contract_rtti = true;
  std::optional<GameDay> game_date = GameDay{244, 2026};  // none: no date marker
  std::vector<std::string> my_clubs;  // clubs of the club-detection objects, in address order
  std::vector<Nation> nations;
  std::vector<Club> clubs;
  std::vector<Player> players;         // objects that decode
  std::vector<Player> broken_players;  // objects with the player table that must not decode
  Decoys decoys;
};

// The attribute, hidden-attribute and personality names with their game indexes / positions.
// The simulator keeps its own copy of these tables on purpose: it is the reference the product is
// tested against, so it must not share the product's.
struct NamedIndex {
  std::string_view name;
  std::uint8_t index;
};
extern const std::array<NamedIndex, 47> kAttributeNames;
extern const std::array<NamedIndex, 7> kHiddenNames;
extern const std::array<std::string_view, kPersonality> kPersonalityNames;
extern const std::array<std::string_view, kPositions> kPositionNames;
extern const std::array<std::string_view, 42> kClauseKeys;  // by type; "" for types 35 and 36

// The form of a clause type: 'm' money, 'w' wage, 'p' percent, 'c' count, 'y' years, 'f' flag,
// '?' none (types 35, 36 and 42 up).
char clause_form(std::uint16_t type);

// Adds clubs and nations that players name but the lists lack; checks names are unique.
void complete_world(World& w);

}  // namespace fmsim
