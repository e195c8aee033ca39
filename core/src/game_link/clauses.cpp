// clauses.cpp — the clause table and the item describer. Pure functions over constant tables,
// plus the key map that is built once per process.
#include "fm_core/game_link/clauses.hpp"

#include <array>
#include <cmath>
#include <cstdio>

#include "fm_core/common/lib.hpp"

namespace fm_core {
namespace {

// Form decides how describe_clause reads a clause's two 32-bit values. Money and Wage take their
// value from the amount, each with its own conversion factor; Percent, Count and Years take it
// from the low 16 bits of the word and need the amount to be kClauseNoAmount. Flag also needs
// that, and carries no value. None marks a type number with no meaning here.
enum class Form : std::uint8_t { None, Money, Wage, Percent, Count, Years, Flag };

// The views point at string literals, so they stay valid for the whole run and can serve as map
// keys without copies. A row's position is its type number, so inserting or removing one in the
// middle renumbers all that follow.
struct ClauseRow {
  std::string_view key;
  std::string_view label;
  Form form;
};

// Indexed by clause type; types 35 and 36 have no entry, nor has any type from 42 up.
constexpr std::array<ClauseRow, 42> kClauseTable{{
    {"min_release_fee", "Minimum release fee", Form::Money},
    {"relegation_release_fee", "Release fee on relegation", Form::Money},
    {"non_promotion_release_fee", "Release fee if not promoted", Form::Money},
    {"annual_wage_rise", "Annual wage rise", Form::Percent},
    {"promotion_wage_rise", "Wage rise on promotion", Form::Percent},
    {"relegation_wage_cut", "Wage cut on relegation", Form::Percent},
    {"non_player_job_release", "Release for non-playing job offer", Form::Flag},
    {"release_any_time", "Release player at any time", Form::Flag},
    {"sell_on_percent", "Sell-on fee percentage", Form::Percent},
    {"sell_on_profit_percent", "Sell-on percentage of profit", Form::Percent},
    {"goal_landmark_bonus", "Bonus after goals landmark", Form::Money},
    {"extension_after_games", "One year extension after league games", Form::Count},
    {"match_highest_earner", "Match highest earner", Form::Flag},
    {"wage_after_matches", "Wage rise after matches", Form::Wage},
    {"top_division_promotion_wage_rise", "Wage rise on promotion to top division", Form::Percent},
    {"top_division_relegation_wage_cut", "Wage cut on relegation from top division",
     Form::Percent},
    {"min_release_fee_foreign", "Minimum release fee (foreign clubs)", Form::Money},
    {"min_release_fee_higher_division", "Minimum release fee (higher division clubs)",
     Form::Money},
    {"min_release_fee_domestic", "Minimum release fee (domestic clubs)", Form::Money},
    {"wage_after_caps", "Wage rise after international caps", Form::Wage},
    {"sponsor_wage_percent", "Percentage of wage paid by sponsor", Form::Percent},
    {"gate_receipts_percent", "Percentage of gate receipts to player", Form::Percent},
    {"extension_option", "Extension option", Form::Years},
    {"waive_manager_compensation", "Waive compensation on manager job offer", Form::Flag},
    {"leave_compensation_percent", "Percentage compensation required to leave", Form::Percent},
    {"extension_after_games_if_promoted", "One year extension after league games if promoted",
     Form::Count},
    {"extension_after_games_if_not_relegated",
     "One year extension after league games if not relegated", Form::Count},
    {"min_release_fee_continental_main", "Minimum release fee (main continental competition)",
     Form::Money},
    {"mls_guaranteed_contract", "MLS guaranteed contract", Form::Flag},
    {"auto_extension_if_promoted", "Automatic extension if promoted", Form::Years},
    {"injury_release", "Release on injury", Form::Flag},
    {"min_release_fee_continental_any", "Minimum release fee (any continental competition)",
     Form::Money},
    {"appearance_bonus", "Appearance bonus", Form::Money},
    {"goal_bonus", "Goal bonus", Form::Money},
    {"clean_sheet_bonus", "Clean sheet bonus", Form::Money},
    {"", "", Form::None},
    {"", "", Form::None},
    {"national_match_bonus", "International match bonus", Form::Money},
    {"squad_selection_bonus", "Squad selection bonus", Form::Money},
    {"assist_bonus", "Assist bonus", Form::Money},
    {"assist_landmark_bonus", "Bonus after assists landmark", Form::Money},
    {"goals_assists_bonus", "Goals and assists bonus", Form::Money},
}};

// The declared size must match the list: a larger size would leave an empty view at the end, and
// an empty key would then count as editable. min_release_fee_expiry has no row in kClauseTable, so
// describe_clause never yields it.
constexpr std::array<std::string_view, 16> kEditableKeys{
    "goal_bonus",           "assist_bonus",          "min_release_fee",
    "sell_on_percent",      "wage_after_caps",       "annual_wage_rise",
    "extension_option",     "appearance_bonus",      "clean_sheet_bonus",
    "wage_after_matches",   "relegation_wage_cut",   "national_match_bonus",
    "squad_selection_bonus", "assist_landmark_bonus", "min_release_fee_expiry",
    "top_division_relegation_wage_cut",
};

// Kept apart from kEditableKeys because neither implies the other: min_release_fee_foreign can be
// removed but not edited, and goal_bonus the reverse.
constexpr std::array<std::string_view, 4> kRemovableKeys{
    "min_release_fee", "relegation_wage_cut", "min_release_fee_foreign",
    "top_division_relegation_wage_cut"};

// Money and Wage give the same unit although their factors differ, so the unit alone can't tell
// which factor applies; clause_unit_factor finds that by key.
std::string_view unit_of(Form form) {
  switch (form) {
    case Form::Money:
    case Form::Wage: return "money";
    case Form::Percent: return "percent";
    case Form::Count: return "count";
    case Form::Years: return "years";
    case Form::Flag: return "flag";
    case Form::None: break;
  }
  return "unknown";
}

// Keeps both input values in raw, so a clause that can't be interpreted is still reported without
// loss. Amount 500 with word 0x00230000 (type 35) gives "000001f4:00230000".
Clause unknown_clause(std::uint32_t amount, std::uint32_t word) {
  // Two groups of eight hex digits, the colon and the terminating null fill exactly 18 bytes.
  char raw[18];
  std::snprintf(raw, sizeof raw, "%08x:%08x", amount, word);
  Clause c;
  c.kind = "unknown";
  c.name = "Unknown clause";
  c.value = 0;
  c.unit = "unknown";
  c.raw = std::string(raw);
  return c;
}

}  // namespace

// A 32-bit amount fits a double exactly, so rounding happens only after the multiplication.
double convert_money(std::uint32_t amount, double factor) {
  return round_half_away(static_cast<double>(amount) * factor);
}

// Converting a double outside the target's range is undefined behaviour, so both ends are handled
// before the cast. What remains is truncated: 2.9 becomes 2.
std::uint64_t saturating_u64(double value) {
  if (!(value > 0)) return 0;  // negative, zero and NaN
  // The literal is 2^64, the first double too large for the type. The integer maximum, 2^64 - 1,
  // has no exact double.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

bool is_editable_clause_key(std::string_view key) {
  for (auto k : kEditableKeys)
    if (k == key) return true;
  return false;
}

bool is_removable_clause_key(std::string_view key) {
  for (auto k : kRemovableKeys)
    if (k == key) return true;
  return false;
}

// Sets editable and removable from the key alone, so callers can't pass flags that disagree with
// the two lists.
Clause make_clause(std::string_view key, std::string_view label, double value,
                   std::string_view unit, std::optional<std::uint16_t> param) {
  Clause c;
  c.kind = std::string(key);
  c.name = std::string(label);
  c.value = value;
  c.unit = std::string(unit);
  c.param = param;
  c.editable = is_editable_clause_key(key);
  c.removable = is_removable_clause_key(key);
  return c;
}

// The word's high half is the type and its low half the parameter: 0x00080014 is type 8 with
// parameter 20, a sell-on fee of 20 percent if the amount is kClauseNoAmount. With a real amount
// the same word contradicts its form, and the result is an unknown clause.
Clause describe_clause(std::uint32_t amount, std::uint32_t word) {
  const std::uint32_t type = word >> 16;
  const auto param = static_cast<std::uint16_t>(word & 0xFFFF);
  // The range test must come first, as it guards the table index against types of 42 and up.
  if (type >= kClauseTable.size() || kClauseTable[type].form == Form::None)
    return unknown_clause(amount, word);
  const ClauseRow& row = kClauseTable[type];
  const bool has_amount = amount != kClauseNoAmount;
  switch (row.form) {
    case Form::Money:
      if (!has_amount) break;
      // For Money the parameter is optional, and kClauseNoParam becomes an empty optional; the
      // Wage case below passes its parameter on as it stands.
      return make_clause(row.key, row.label, convert_money(amount, CLAUSE_MONEY_FACTOR), "money",
                         param == kClauseNoParam ? std::nullopt : std::optional(param));
    case Form::Wage:
      if (!has_amount) break;
      return make_clause(row.key, row.label, convert_money(amount, MONEY_FACTOR), "money", param);
    case Form::Percent:
    case Form::Count:
    case Form::Years:
      if (has_amount) break;
      // The parameter is itself the value here, so it isn't reported a second time as param.
      return make_clause(row.key, row.label, param, unit_of(row.form), std::nullopt);
    case Form::Flag:
      if (has_amount) break;
      return make_clause(row.key, row.label, 0, "flag", std::nullopt);
    case Form::None: break;
  }
  // Reached by each break above, when the presence of an amount doesn't fit the form.
  return unknown_clause(amount, word);
}

const std::unordered_map<std::string_view, ClauseUnitFactor>& CLAUSE_KEY_MAP() {
  // A function-local static: built by the first caller, other first callers wait for it.
  static const std::unordered_map<std::string_view, ClauseUnitFactor> map = [] {
    std::unordered_map<std::string_view, ClauseUnitFactor> built;
    for (const ClauseRow& row : kClauseTable) {
      // Without this skip the empty key of the unused rows would enter the map, and looking up ""
      // would succeed.
      if (row.form == Form::None) continue;
      // Percent, count, years and flag values are stored unscaled, so they keep a factor of 1.
      double factor = 1.0;
      if (row.form == Form::Money) factor = CLAUSE_MONEY_FACTOR;
      if (row.form == Form::Wage) factor = MONEY_FACTOR;
      built.emplace(row.key, ClauseUnitFactor{unit_of(row.form), factor});
    }
    return built;
  }();
  return map;
}

// Returns a copy of the entry, or nullopt for a key with no table row, which includes the editable
// min_release_fee_expiry.
std::optional<ClauseUnitFactor> clause_unit_factor(std::string_view key) {
  const auto& map = CLAUSE_KEY_MAP();
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace fm_core
