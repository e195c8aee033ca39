// player_decode.hpp — turns player objects of the running game (`ACTUAL_PLAYER@db`) into
// `Player` rows. `connect` and `refresh_players` decode every candidate address of the memory
// scan with one `DecodeCaches` per pass; the write, undo and contract services re-read single
// players with `read_player_at`. Decoding never writes and never reports an error: an object that
// cannot be read well enough gives no row, a part that cannot be read leaves its field absent.
// Game memory is untrusted: every pointer is checked before it is followed and every length
// before it is used, so a hostile object gives "no player", never a crash.
//
// Layout as this decoder reads it (byte offsets, little-endian, 64-bit pointers):
//   player object, one read of its first 968 bytes (the block):
//     +304 u64 team object (0 = none)         +336..350 position ratings (15 bytes)
//     +351+index attribute bytes (..404)      +566 u16 reputation
//     +612 u8 ca   +614 u8 pa                 +660 u32 unique id
//     +728 u64 first-name cell  +736 u64 last-name cell: each cell holds the address of the name
//          string (two hops: object -> cell -> string)
//     +752 u64 nation object (0 = none)       +760..767 personality bytes
//     +784 u16 birth day of the year (1 = 1 January)  +786 u16 birth year
//     +816 u64 contract object (0 = none)
//   The three pointers at 728, 736 and 816 lie inside the block and are taken from it; a second
//   8-byte read of the same cells would read the same bytes. Like teams and nations, a name cell
//   is read once per pass (the pass's caches), so a pass sees each shared object as it first
//   read it.
//   team object:   +48 u64 club object.
//   club object:   +12 u32 club id (0 and 0xFFFFFFFF = none), +200 u64 club-name string.
//   nation object: +24 u64 nation-name string, +40 u64 nation-code string (2..4 ASCII letters).
//   game string:   u32 byte length (1..128; names 1..64), then that many UTF-8 bytes, no
//                  terminator.
//   contract object (`FULL_CONTRACT@db`): +0 u64 vtable (must equal the contract class's),
//     +32 u32 wage (raw units), +68 u16 start day (low 9 bits: byte 68 plus bit 0 of byte 69),
//     +70 u16 start year, +72 u16 end day (all 16 bits), +74 u16 end year,
//     +104 u64 first clause item, +112 u64 one past the last clause item (1..64 items of 8 bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "fm_core/game_link/memory.hpp"
#include "fm_core/game_link/player.hpp"

namespace fm_core {

class GameProcess;

namespace player_layout {
inline constexpr std::size_t kBlockSize = 968;
inline constexpr std::size_t kTeam = 304;
inline constexpr std::size_t kReputation = 566;
inline constexpr std::size_t kCa = 612;
inline constexpr std::size_t kPa = 614;
inline constexpr std::size_t kUid = 660;
inline constexpr std::size_t kFirstNameCell = 728;
inline constexpr std::size_t kLastNameCell = 736;
inline constexpr std::size_t kNation = 752;
inline constexpr std::size_t kBirthDay = 784;
inline constexpr std::size_t kBirthYear = 786;
inline constexpr std::size_t kContract = 816;

inline constexpr std::uint64_t kTeamClub = 48;
inline constexpr std::uint64_t kClubId = 12;
inline constexpr std::uint64_t kClubName = 200;
inline constexpr std::uint64_t kNationName = 24;
inline constexpr std::uint64_t kNationCode = 40;

inline constexpr std::uint32_t kMaxGameString = 128;
inline constexpr std::uint32_t kMaxNameString = 64;
}  // namespace player_layout

namespace contract_layout {
inline constexpr std::size_t kBlockSize = 76;
inline constexpr std::size_t kWage = 32;
inline constexpr std::size_t kStartDay = 68;
inline constexpr std::size_t kStartYear = 70;
inline constexpr std::size_t kEndDay = 72;
inline constexpr std::size_t kEndYear = 74;
inline constexpr std::uint64_t kClausesBegin = 104;
inline constexpr std::uint64_t kClausesEnd = 112;
inline constexpr std::uint64_t kClauseItemSize = 8;
inline constexpr std::uint64_t kMaxClauseSpan = 519;  // bytes; so at most 64 items
inline constexpr std::uint16_t kMinContractYear = 1950;
}  // namespace contract_layout

struct ClubInfo {
  std::optional<std::string> name;
  std::optional<std::uint32_t> id;  // never 0 or 0xFFFFFFFF
};

struct NationInfo {
  std::optional<std::string> name;
  std::optional<std::string> code;  // 2..4 ASCII letters, as stored
};

// Names by the address of their cell (the object's first hop), each read once per pass: the game
// shares one cell per distinct name between players. Absent: the name could not be read.
using NameCells = std::unordered_map<std::uint64_t, std::optional<std::string>>;

// The context of one decoding pass (one connect, one refresh, one read_player_at): owned by the
// pass, never shared between threads, dropped at its end. Every object is looked up once per
// pass, also when the lookup found nothing; address 0 is never looked up or stored.
struct DecodeCaches {
  explicit DecodeCaches(std::optional<std::uint64_t> contract_vtable = std::nullopt)
      : contract_vtable(contract_vtable) {}

  std::optional<std::uint64_t> contract_vtable;  // absent: no contract data in this pass
  std::unordered_map<std::uint64_t, ClubInfo> clubs;      // by team-object address
  std::unordered_map<std::uint64_t, NationInfo> nations;  // by nation-object address
  NameCells names;
};

// Contract fields of a player, all absent without a readable contract.
struct ContractFields {
  std::optional<std::string> contract_start;  // year >= 1950
  std::optional<std::string> contract_end;    // year >= 1950
  std::optional<std::uint64_t> wage;          // never 0
  std::optional<std::uint64_t> release_fee;
};

// Decodes the player object at `addr`; nullopt when its block, its first name or its birth date
// cannot be read. Origins use REGEN_THRESHOLD; `est_value` counts ages without a game date.
std::optional<Player> decode_player(const MemoryReader& mem, std::uint64_t addr,
                                    DecodeCaches& caches);

// The same for an object whose block (its first kBlockSize bytes) has been read already.
std::optional<Player> decode_player_block(const MemoryReader& mem, std::uint64_t addr,
                                          std::span<const std::byte> block, DecodeCaches& caches);

// Decodes the player object at `addr` straight into a new last element of `rows`; false (and
// `rows` as before) when it gives no row. The same row as decode_player.
bool decode_player_into(std::vector<Player>& rows, const MemoryReader& mem, std::uint64_t addr,
                        DecodeCaches& caches);

// Reserves room for `count` rows in all, asking for huge pages over the room not yet written:
// a pass fills tens of megabytes of fresh rows, and their first-write faults otherwise
// cost more than the decoding.
void reserve_rows(std::vector<Player>& rows, std::size_t count);

// Decodes every candidate in the given order; candidates that give no row are dropped.
std::vector<Player> decode_players(const MemoryReader& mem,
                                   std::span<const std::uint64_t> candidates,
                                   DecodeCaches& caches);
// The same rows from the attached game, with the object blocks read in batches (one system
// call for many objects where the process backend allows it).
std::vector<Player> decode_players(const GameProcess& game,
                                   std::span<const std::uint64_t> candidates,
                                   DecodeCaches& caches);

// One player with fresh caches and no contract virtual table: the row has no wage, release fee
// or contract dates, and its estimate counts the age from DEFAULT_REFERENCE_YEAR.
std::optional<Player> read_player_at(const MemoryReader& mem, std::uint64_t addr);

// Club name and id of a team object (0 gives neither).
ClubInfo read_club(const MemoryReader& mem, std::uint64_t team);

// Nation name and code of a nation object (0 gives neither).
NationInfo read_nation(const MemoryReader& mem, std::uint64_t nation);

// A length-prefixed UTF-8 string of 1..`max_length` bytes at `addr`; nullopt when unreadable,
// out of range or not valid UTF-8.
std::optional<std::string> read_game_string(const MemoryReader& mem, std::uint64_t addr,
                                            std::uint32_t max_length =
                                                player_layout::kMaxGameString);

// The name reached from object `obj` through the cell at `cell_offset` (two pointer hops,
// length 1..64).
std::optional<std::string> read_name_string(const MemoryReader& mem, std::uint64_t obj,
                                            std::uint64_t cell_offset);

// The contract fields of the contract object at `contract`, checked against `contract_vtable`.
ContractFields read_contract_fields(const MemoryReader& mem, std::uint64_t contract,
                                    std::uint64_t contract_vtable);

// The converted amount of the first well-formed minimum-release-fee item in a clause list (whole
// 8-byte items; a trailing partial item is ignored), or nullopt.
std::optional<std::uint64_t> min_release_fee(std::span<const std::byte> items);

// "YYYY-MM-DD" of a day of the year (1..366) and a year (1900..2100); nullopt outside those
// ranges or for a day past the end of that year.
std::optional<std::string> format_game_date(std::uint16_t day_of_year, std::uint16_t year);

}  // namespace fm_core
