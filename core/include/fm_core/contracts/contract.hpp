// contract.hpp — reading one player's contract out of the running game: the dates, the wage and
// the clause, competition-win and award items, turned into a `Contract` with `Clause` records.
// `contract_get` answers from it; the lenient item reader also builds the list a removal would
// leave, and the strict clause-list reader is what every plan and write relies on before it
// touches the clause list. Nothing here writes. Game memory is untrusted: every pointer and
// length is checked before it is followed, and an implausible list contributes nothing.
//
// Contract object (`FULL_CONTRACT@db`, little-endian):
//   +0 u64 class table   +32 u32 wage raw   +68 u16 start day field (low 9 bits the day; the
//   upper 7 bits belong to the game)   +70 u16 start year   +72 u16 end day   +74 u16 end year
//   +104/+112/+120 u64 clause list begin/end/capacity (8-byte items: i32 amount, u32 word)
//   +128/+136 u64 competition-win list begin/end (32-byte items: +20 u32 id, +24 u32 amount)
//   +152 u64 award list holder (+0 begin, +8 end; 16-byte items: +0 u64 award, +8 u32 amount)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fm_core/common/identity.hpp"
#include "fm_core/common/json_write.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/game_link/clauses.hpp"
#include "fm_core/game_link/memory.hpp"
#include "fm_core/game_link/player_decode.hpp"

namespace fm_core {

// The error record of the contract code: `code` is the snake_case code, `detail` the English
// message ("stale_or_mismatch" / "item list unreadable").
using CodedError = Error;

// The offsets the player decoder reads too come from its layout; the rest are the editor's own.
namespace contract_offsets {
inline constexpr std::uint64_t kPlayerContract = player_layout::kContract;  // in the player
inline constexpr std::size_t kBlock = contract_layout::kBlockSize;  // read in one read
inline constexpr std::uint64_t kWage = contract_layout::kWage;
inline constexpr std::uint64_t kStart = contract_layout::kStartDay;  // u16 day field, u16 year
inline constexpr std::uint64_t kEnd = contract_layout::kEndDay;      // u16 day, u16 year
inline constexpr std::uint64_t kItemsBegin = contract_layout::kClausesBegin;
inline constexpr std::uint64_t kItemsEnd = contract_layout::kClausesEnd;
inline constexpr std::uint64_t kItemsCapacity = 120;
inline constexpr std::uint64_t kWinsBegin = 128;
inline constexpr std::uint64_t kWinsEnd = 136;
inline constexpr std::uint64_t kAwardHolder = 152;
inline constexpr std::uint64_t kItemSize = contract_layout::kClauseItemSize;
inline constexpr std::uint64_t kMaxItemSpan = contract_layout::kMaxClauseSpan;  // 64 items
inline constexpr std::uint64_t kWinSize = 32;
inline constexpr std::uint64_t kMaxWinSpan = 1055;
inline constexpr std::uint64_t kAwardSize = 16;
inline constexpr std::uint64_t kMaxAwardSpan = 527;
inline constexpr std::uint16_t kStartDayMask = 0x1FF;
}  // namespace contract_offsets

struct Contract {
  std::string start;  // "YYYY-MM-DD"
  std::string end;
  std::uint32_t wage_raw = 0;
  std::uint64_t wage = 0;        // wage_raw × 60.46, rounded half away from zero
  std::vector<Clause> clauses;   // clause items, then competition wins, then awards
};

// The clause list as the strict reader found it: whole 8-byte items (possibly none).
struct ItemList {
  std::vector<std::byte> bytes;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::size_t count() const { return bytes.size() / contract_offsets::kItemSize; }
};

// How the contract code finds the one player object of an identity. Errors: "not_found" /
// "no player matches identity", "ambiguous_identity" / "{n} players match identity (ambiguous)".
class PlayerLookup {
 public:
  virtual ~PlayerLookup() = default;
  virtual Result<std::uint64_t> find(const Identity& identity) const = 0;
};

// The plain lookup over a list of candidate addresses: decodes every candidate (an unreadable
// one does not match). For one identity per call; a call with many edits uses an index.
class CandidateLookup : public PlayerLookup {
 public:
  CandidateLookup(const MemoryReader& mem, std::span<const std::uint64_t> candidates)
      : mem_(mem), candidates_(candidates) {}
  Result<std::uint64_t> find(const Identity& identity) const override;

 private:
  const MemoryReader& mem_;
  std::span<const std::uint64_t> candidates_;
};

CodedError player_not_found();
CodedError player_ambiguous(std::size_t matches);
CodedError item_list_unreadable();
CodedError not_linked(std::string message);

// Exactly `length` bytes at `addr` (none when the read fails or the range wraps).
std::optional<std::vector<std::byte>> read_exact_bytes(const MemoryReader& mem, std::uint64_t addr,
                                                       std::size_t length);
// The little-endian u64 at `addr`, or none.
std::optional<std::uint64_t> read_word(const MemoryReader& mem, std::uint64_t addr);

// The little-endian u16 / u32 at `offset` of `block`; the caller keeps the offset inside.
std::uint16_t u16_at(std::span<const std::byte> block, std::size_t offset);
std::uint32_t u32_at(std::span<const std::byte> block, std::size_t offset);

// The contract of the player found through `lookup`: an error from the lookup, none when the
// player has no readable contract (pointer 0, another class, unreadable block, a date that does
// not format), else the contract with its items.
Result<std::optional<Contract>> read_contract(const MemoryReader& mem, const PlayerLookup& lookup,
                                              std::uint64_t contract_vtable,
                                              const Identity& identity);

// The clauses of the contract at `contract`: clause items, competition wins, awards. Never fails;
// an unreadable or implausible list contributes nothing.
std::vector<Clause> read_contract_items(const MemoryReader& mem, std::uint64_t contract);

// The strict clause-list reader used before any plan or write. Errors, code "stale_or_mismatch":
// "no item list", "item list unreadable", "item list inverted", "item list implausible",
// "capacity pointer differs from end".
Result<ItemList> read_clause_list(const MemoryReader& mem, std::uint64_t contract);

// One clause as a JSON object: kind, name, value (null when not finite), unit, param (only when
// present), editable, removable, raw (only when present).
void write_clause_json(std::string& out, const Clause& clause);
// A JSON array of clauses.
void write_clause_list_json(std::string& out, std::span<const Clause> clauses);
// The answer of contract_get: {"linked":false} or {"linked":true,"contract":{...}}.
std::string contract_answer_json(const std::optional<Contract>& contract);

// A double in the shortest decimal form that reads back as the same value, without exponent
// and without a trailing ".0" (50, 12.5, 1e21 as 1 and 21 zeros).
std::string shortest_decimal(double value);

}  // namespace fm_core
