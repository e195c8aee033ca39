// contract_values.hpp — the rules that turn a value typed by the user into the raw number the game
// keeps for one contract value, and the texts in which raw and typed values are shown: contract
// dates (pairs of day of the year and year), the unit checks of clause values, the rule that a
// contract never ends before it starts, and the displays of old, typed and written values. Pure
// computation on values the caller has read already; nothing here touches game memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fm_core/contracts/contract.hpp"

namespace fm_core {

struct ContractEdit;

struct ContractDate {
  std::uint16_t day = 0;   // day of the year, 1 = 1 January
  std::uint16_t year = 0;
  bool operator==(const ContractDate&) const = default;
  // The packed form of a target: day in the low 16 bits, year in the high 16 bits.
  std::uint32_t packed() const { return day + (static_cast<std::uint32_t>(year) << 16); }
};

// "YYYY-MM-DD", taken as it is (no trimming): exactly three parts of 4, 2 and 2 characters, each
// an unsigned decimal with an optional leading '+', year 1900..2100, a real calendar day.
std::optional<ContractDate> parse_contract_date(std::string_view text);

// An unsigned decimal as the standard integer reader takes it: an optional '+', then at least one
// digit and nothing else; none on overflow.
std::optional<std::uint64_t> read_plus_decimal(std::string_view text);

// Days of the Gregorian calendar in which 1 January of year 1 is day 1.
std::int64_t day_number(std::int64_t year, std::int64_t day);

// The finite number of a JSON number, or of a text that (trimmed) reads as a decimal float;
// none for anything else.
std::optional<double> edit_value_number(const nlohmann::json& value);

// Rounds half away from zero.
double round_away(double value);
// Saturating conversion of a float to u32 (below 0 gives 0, NaN gives 0).
std::uint32_t saturate_u32(double value);

// One editable contract value as found in game memory.
struct ClauseCell {
  std::string key;            // clause kind, "min_release_fee_expiry", "competition_win:<id>",
                              // "award:<hex>", or "unknown"
  std::string unit;           // "money", "percent", "years", "date" or "unknown"
  std::uint64_t address = 0;  // where the raw value lies in the game
  double factor = 1.0;        // raw to shown money (1.1628 or 60.46), 1.0 for other units
  std::uint32_t raw = 0;
  std::uint8_t width = 4;     // bytes: 4 for money, 2 for percent, years and date
};

// The raw value for `value` typed into `cell`, or the unit rule's error ("out_of_range", or
// "unknown_field" / "entry not editable" for a cell that may not be edited). `start` is the
// contract start as it is in the game (the expiry counts days from it).
Result<std::uint32_t> validate_clause_value(const ClauseCell& cell, const nlohmann::json& value,
                                            ContractDate start);

// The shown form of a raw value of `cell`: money as a whole number, a date ("never" for 65535,
// empty when it cannot be shown), else the raw number.
std::string display_cell_value(const ClauseCell& cell, std::uint32_t raw, ContractDate start);
// The value as the user typed it: a text trimmed, a number in shortest form, else "".
std::string display_typed_value(const nlohmann::json& value);
// round(raw × 60.46).
std::string display_wage(std::uint32_t raw);
// round(typed), saturated at 0; "0" for a value that is not a number.
std::string display_typed_wage(const nlohmann::json& value);
// "YYYY-MM-DD", or "" when the date cannot be shown.
std::string display_date(ContractDate date);

// The date a "start" or "end" edit sets when it resolves to one (`SetStart` or `SetEnd`); none for
// any other edit or a value that is not a date.
std::optional<ContractDate> resolved_date(const ContractEdit& edit);

// The date another edit of the batch sets for the same player's `field_name` ("start" or "end"):
// the last edit in list order that resolves to that field wins; none when there is none.
std::optional<ContractDate> find_batch_date(std::span<const ContractEdit> edits,
                                            const ContractEdit& edit, std::string_view field_name);

// "out_of_range" / "end date before start date" when `start` comes after `end`.
Status check_date_order(ContractDate start, ContractDate end);

}  // namespace fm_core
