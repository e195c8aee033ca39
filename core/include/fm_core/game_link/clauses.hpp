// clauses.hpp — the vocabulary of contract clauses. The game keeps a contract's clauses as a list
// of 8-byte items (a u32 amount, 0xFFFFFFFF for none, then a u32 word: type in the upper 16 bits,
// parameter in the lower 16). This area names the 42 type numbers, turns one item into a
// `Clause`, and holds the editable and removable key sets and the process-wide key map. The
// player decoder uses it for the minimum release fee; the contract and journal areas for
// everything they show about clauses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace fm_core {

// Money read from the game is shown multiplied by these factors (rounded half away from zero).
inline constexpr double MONEY_FACTOR = 60.46;          // wages and the two wage-rise clauses
inline constexpr double CLAUSE_MONEY_FACTOR = 1.1628;  // every other money amount

inline constexpr std::uint32_t kClauseNoAmount = 0xFFFFFFFF;
inline constexpr std::uint16_t kClauseNoParam = 0xFFFF;

struct Clause {
  std::string kind;                   // clause key, "unknown" for an unknown item
  std::string name;                   // English label
  double value = 0;                   // converted money, the parameter, or 0
  std::string unit;                   // "money", "percent", "years", "count", "flag", "unknown"
  std::optional<std::uint16_t> param;  // kept by the money and wage forms only
  bool editable = false;
  bool removable = false;
  std::optional<std::string> raw;  // unknown items: "aaaaaaaa:wwwwwwww" (amount:word, hex)
  bool operator==(const Clause&) const = default;
};

// Describes one clause item. Never fails: an unnamed type (35, 36, 42 and up) or an amount that
// does not fit the type's form (an amount on a percent/count/years/flag clause, none on a money
// clause) gives the unknown item.
Clause describe_clause(std::uint32_t amount, std::uint32_t word);

// A known clause: editable and removable come from the two key sets; `raw` stays absent.
Clause make_clause(std::string_view key, std::string_view label, double value,
                   std::string_view unit, std::optional<std::uint16_t> param);

bool is_editable_clause_key(std::string_view key);   // exactly 16 keys
bool is_removable_clause_key(std::string_view key);  // exactly 4 keys

struct ClauseUnitFactor {
  std::string_view unit;  // "money", "percent", "years", "count", "flag"
  double factor = 1.0;    // 1.1628 or 60.46 for money, else 1.0
};

// Process-wide map from each of the 40 clause keys to its unit and money factor. Built once, on
// first use (thread-safe), never changed afterwards.
const std::unordered_map<std::string_view, ClauseUnitFactor>& CLAUSE_KEY_MAP();

// Lookup in CLAUSE_KEY_MAP; nullopt for any other text.
std::optional<ClauseUnitFactor> clause_unit_factor(std::string_view key);

// amount × factor in double precision, rounded half away from zero; the converted display value.
double convert_money(std::uint32_t amount, double factor);

// A double converted to unsigned 64: truncated toward zero, negative or NaN give 0, at or above
// 2^64 gives the largest value.
std::uint64_t saturating_u64(double value);

}  // namespace fm_core
