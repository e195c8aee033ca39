// contract_values.cpp — value rules and displays of contract edits. Pure functions; the preview
// engine applies them to every edit, and the apply engine again just before it writes.
#include "fm_core/contracts/contract_values.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "fm_core/contracts/contract_edit.hpp"
#include "fm_core/game_link/player_decode.hpp"

namespace fm_core {
namespace {

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, because it indexes the table unchecked; callers test the range first.
int month_length(std::int64_t year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Length in bytes of a Unicode white-space character at the start of `text`, or 0.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // substr shortens itself at the end of the text, so a sequence cut off by the end simply does
  // not match.
  auto starts = [&](std::string_view seq) { return text.substr(0, seq.size()) == seq; };
  if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;
  if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") ||
      starts("\xE2\x80\xAF") || starts("\xE2\x81\x9F") || starts("\xE3\x80\x80"))
    return 3;
  if (text.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(text[1]) == 0x80 &&
      static_cast<unsigned char>(text[2]) <= 0x8A && static_cast<unsigned char>(text[2]) >= 0x80)
    return 3;  // U+2000..U+200A
  return 0;
}

// Tries the last one, two and three bytes and accepts a length only when one white-space character
// fills it exactly. UTF-8 continuation bytes lie above the ASCII range, so the tail of a longer
// character is not taken for a one-byte space.
std::size_t trailing_space(std::string_view text) {
  for (std::size_t len : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (text.size() < len) break;
    if (leading_space(text.substr(text.size() - len)) == len) return len;
  }
  return 0;
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim_unicode(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

// A decimal float as a text: optional sign, digits with an optional point, optional exponent,
// or the words for infinity and not-a-number. The whole text must be used.
std::optional<double> parse_float(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  // std::from_chars accepts a leading minus but no plus, so the sign is taken off here and applied
  // at the end.
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Refuses a second sign; otherwise "+-5" would pass, because from_chars would read the minus
  // itself.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // Leftover characters ("12abc") and values beyond the range of a double ("1e400") both give
  // none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

// The inverse of day_number: finds the year whose days contain the number, then the day within it.
// Day 0 of a year is the last day of the year before, hence the strict comparisons. One day after
// day 366 of 2024 comes out as day 1 of 2025.
ContractDate date_of_number(std::int64_t number) {
  // Years of the contract range: walk from 1900 (the number is at least that of 1900-01-01).
  std::int64_t year = 1;
  if (number > day_number(1900, 0)) year = 1900;
  while (number > day_number(year + 1, 0)) ++year;
  const std::int64_t day = number - day_number(year, 0);
  const auto clamp16 = [](std::int64_t v) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF));
  };
  return ContractDate{clamp16(day), clamp16(year)};
}

Result<std::uint32_t> out_of_range(std::string message) {
  return fail("out_of_range", std::move(message));
}

}  // namespace

// Reads an unsigned decimal with an optional plus. Empty text, a lone plus, other characters and
// values past 64 bits give none instead of a wrapped number.
std::optional<std::uint64_t> read_plus_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value))
      return std::nullopt;
  }
  return value;
}

// Turns YYYY-MM-DD into a year and a day of the year, the form contract dates use. "2024-03-01"
// gives 31 + 29 + 1 = day 61 of 2024.
std::optional<ContractDate> parse_contract_date(std::string_view text) {
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t dash = text.find('-', from);
    // A fourth part is refused here, before it could be stored past the end of the array.
    if (count == parts.size()) return std::nullopt;
    parts[count++] = text.substr(from, dash == std::string_view::npos ? dash : dash - from);
    if (dash == std::string_view::npos) break;
    from = dash + 1;
  }
  if (count != 3 || parts[0].size() != 4 || parts[1].size() != 2 || parts[2].size() != 2)
    return std::nullopt;
  const auto year = read_plus_decimal(parts[0]);
  const auto month = read_plus_decimal(parts[1]);
  const auto day = read_plus_decimal(parts[2]);
  if (!year || !month || !day) return std::nullopt;
  // The month is checked before month_length uses it as an index in the next test.
  if (*year < 1900 || *year > 2100 || *month < 1 || *month > 12) return std::nullopt;
  if (*day < 1 || static_cast<int>(*day) > month_length(static_cast<std::int64_t>(*year),
                                                       static_cast<int>(*month)))
    return std::nullopt;
  auto day_of_year = static_cast<std::uint32_t>(*day);
  for (int m = 1; m < static_cast<int>(*month); ++m)
    day_of_year += static_cast<std::uint32_t>(month_length(static_cast<std::int64_t>(*year), m));
  return ContractDate{static_cast<std::uint16_t>(day_of_year), static_cast<std::uint16_t>(*year)};
}

// Counts days from day 1 of year 1, so that dates in different years can be subtracted. For day 61
// of 2024, the 2023 full years give 738395 days plus 505 - 20 + 5 leap days, and adding 61 makes
// 738946. Rounding the divisions down keeps the count continuous for years before 1.
std::int64_t day_number(std::int64_t year, std::int64_t day) {
  const std::int64_t y = year - 1;
  auto floor_div = [](std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
  };
  return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400) + day;
}

// Accepts a JSON number or a string holding one. Other JSON types give none, and so do infinity
// and not-a-number, which parse_float can return.
std::optional<double> edit_value_number(const nlohmann::json& value) {
  std::optional<double> number;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    number = parse_float(trim_unicode(value.get_ref<const std::string&>()));
  }
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
double round_away(double value) { return std::round(value); }

// Clamps before converting, since casting a double outside the target's range is undefined in C++.
// The negated test also sends not-a-number to 0. The cast drops fractions, so callers round first.
std::uint32_t saturate_u32(double value) {
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Checks a typed value against its cell's unit and returns the raw number to store. Dates become
// days after the contract start, money is divided by the cell's factor, and percentages and years
// are rounded to whole numbers.
Result<std::uint32_t> validate_clause_value(const ClauseCell& cell, const nlohmann::json& value,
                                            ContractDate start) {
  if (cell.unit == "date") {
    const auto date =
        value.is_string() ? parse_contract_date(value.get_ref<const std::string&>()) : std::nullopt;
    if (!date) return out_of_range("date must be a valid YYYY-MM-DD");
    // With a start on day 61 of 2024, "2024-03-31" is day 91 and is stored as 30. The start day
    // itself gives 0 and is allowed.
    const std::int64_t d = day_number(date->year, date->day) - day_number(start.year, start.day);
    if (d < 0) return out_of_range("date before contract start");
    // Stops one short of 65535, the raw value that display_cell_value shows as "never".
    if (d > 65534) return out_of_range("date too far after contract start");
    return static_cast<std::uint32_t>(d);
  }
  if (cell.unit != "percent" && cell.unit != "years" && cell.unit != "money")
    return fail("unknown_field", "entry not editable");
  const auto x = edit_value_number(value);
  if (!x) return out_of_range("value must be a number");
  if (cell.unit == "percent") {
    // The limit applies before rounding, so 100.4 is refused rather than stored as 100.
    if (!(*x >= 0 && *x <= 100)) return out_of_range("percent must be 0-100");
    return saturate_u32(round_away(*x));
  }
  if (cell.unit == "years") {
    if (*x < 0 || round_away(*x) > 65534) return out_of_range("years outside allowed range");
    return saturate_u32(round_away(*x));
  }
  if (*x < 0 || *x > 1000000000) return out_of_range("amount outside allowed range");
  const double raw = round_away(*x / cell.factor);
  // Both the typed amount and the stored one must reach 1, because dividing can round a small fee
  // to nothing: with a factor of 4, a fee of 1 gives 0.25, which rounds to 0.
  if (cell.key == "min_release_fee" && (*x < 1 || raw < 1))
    return out_of_range("release fee below minimum");
  // The amount limit alone does not bound the raw value, since a factor below 1 enlarges it.
  // Without this test saturate_u32 would quietly store its maximum.
  if (raw >= 4294967295.0) return out_of_range("amount outside allowed range");
  return saturate_u32(raw);
}

std::string display_date(ContractDate date) {
  return format_game_date(date.day, date.year).value_or(std::string());
}

// Turns a stored raw value back into text. For a date it reverses validate_clause_value: raw 30
// with a start on day 61 of 2024 shows day 91 of that year.
std::string display_cell_value(const ClauseCell& cell, std::uint32_t raw, ContractDate start) {
  if (cell.unit == "date") {
    if (raw == 0xFFFF) return "never";
    return display_date(date_of_number(day_number(start.year, start.day) + raw));
  }
  if (cell.unit == "money") return std::to_string(saturating_u64(convert_money(raw, cell.factor)));
  return std::to_string(raw);
}

// Shows what was typed, without judging it: strings are trimmed, and values that are neither text
// nor a finite number become empty.
std::string display_typed_value(const nlohmann::json& value) {
  if (value.is_string()) return std::string(trim_unicode(value.get_ref<const std::string&>()));
  // Integers are printed directly, because a double cannot hold every integer above 2^53 exactly.
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) {
    const double x = value.get<double>();
    return std::isfinite(x) ? shortest_decimal(x) : std::string();
  }
  return {};
}

std::string display_wage(std::uint32_t raw) {
  return std::to_string(saturating_u64(convert_money(raw, MONEY_FACTOR)));
}

// The typed wage is already in the displayed unit, so it is only rounded and no money factor is
// applied. Input that is not a number shows as "0".
std::string display_typed_wage(const nlohmann::json& value) {
  const auto x = edit_value_number(value);
  if (!x) return "0";
  return std::to_string(saturating_u64(round_away(*x)));
}

// Gives the date that a start or end edit would write. Edits that do not resolve, or that target
// something else, give none.
std::optional<ContractDate> resolved_date(const ContractEdit& edit) {
  const auto target = resolve_contract_edit(edit);
  if (!target) return std::nullopt;
  const std::uint32_t* packed = nullptr;
  if (const auto* s = std::get_if<SetStart>(&*target)) packed = &s->date;
  if (const auto* e = std::get_if<SetEnd>(&*target)) packed = &e->date;
  if (!packed) return std::nullopt;
  return ContractDate{static_cast<std::uint16_t>(*packed & 0xFFFF),
                      static_cast<std::uint16_t>(*packed >> 16)};
}

// Searches from the back, so the last edit of this field for the same identity wins. An edit whose
// date does not resolve is passed over in favour of an earlier one.
std::optional<ContractDate> find_batch_date(std::span<const ContractEdit> edits,
                                            const ContractEdit& edit, std::string_view field_name) {
  for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
    if (it->field != field_name || !(it->identity == edit.identity)) continue;
    if (auto date = resolved_date(*it)) return date;
  }
  return std::nullopt;
}

Status check_date_order(ContractDate start, ContractDate end) {
  // Days are compared only within the same year, so day 300 of 2024 to day 10 of 2025 is in order.
  // Equal dates pass.
  if (start.year > end.year || (start.year == end.year && start.day > end.day))
    return fail("out_of_range", "end date before start date");
  return ok();
}

}  // namespace fm_core
