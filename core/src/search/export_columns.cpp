// export_columns.cpp — column keys of an export and what each one reads from a player.
#include "export_columns.hpp"

#include <array>
#include <utility>

#include "fm_core/search/export.hpp"
#include "fm_core/game_link/value.hpp"

namespace fm_core::export_detail {
namespace {

// The size must equal the number of rows: a spare slot would hold an empty key and make an empty
// column name resolve to Team.
constexpr std::array<std::pair<std::string_view, ColumnKind>, 10> kInfoColumns{{
    {"team", ColumnKind::Team},
    {"nationality", ColumnKind::Nationality},
    {"positions", ColumnKind::Positions},
    {"ca", ColumnKind::Ca},
    {"pa", ColumnKind::Pa},
    {"contract_end", ColumnKind::ContractEnd},
    {"wage", ColumnKind::Wage},
    {"release_fee", ColumnKind::ReleaseFee},
    {"est_value", ColumnKind::EstValue},
    {"contract_start", ColumnKind::ContractStart},
}};

constexpr std::int32_t kFirstContractYear = 1950;

}  // namespace

// The info keys are searched first, so one of them would hide an attribute or extra value of the
// same name.
std::optional<Column> resolve_column(std::string_view key) {
  for (const auto& [name, kind] : kInfoColumns)
    if (key == name) return Column{kind, name, 0};
  for (std::size_t i = 0; i < ATTRIBUTE_TABLE.size(); ++i)
    if (key == ATTRIBUTE_TABLE[i].name) return Column{ColumnKind::Attribute, ATTRIBUTE_TABLE[i].name, i};
  for (std::size_t i = 0; i < EXTRA_VALUE_NAMES.size(); ++i) {
    if (key != EXTRA_VALUE_NAMES[i]) continue;
    // The names list the hidden values first; `i` keeps counting across both groups and does not
    // restart at the personality values.
    const auto kind = i < kHiddenCount ? ColumnKind::Hidden : ColumnKind::Personality;
    return Column{kind, EXTRA_VALUE_NAMES[i], i};
  }
  return std::nullopt;
}

// The result views the caller's string, so the argument must outlive it. Passing a plain
// std::string would create a temporary optional and leave the view dangling.
std::optional<std::string_view> shown_contract_date(const std::optional<std::string>& date) {
  if (!date) return std::nullopt;
  const auto ymd = parse_ymd(*date);
  if (!ymd || ymd->year < kFirstContractYear) return std::nullopt;
  return std::string_view(*date);
}

// Howard Hinnant's days_from_civil / civil_from_days, on 400-year eras.
std::int64_t day_number(const Ymd& date) {
  // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969, day
  // 306: era 4, doe 135080, and 584388 + 135080 - 719468 = 0.
  const std::int64_t y = static_cast<std::int64_t>(date.year) - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = date.month;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Ymd date_of_day_number(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing. On the era's last day, 146096, they leave
  // 145999 / 365 = 399, where a plain division would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Month 0 is March, so 10 and 11 are January and February, which belong to the next calendar
  // year.
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return Ymd{static_cast<std::int32_t>(y), static_cast<std::uint32_t>(m),
             static_cast<std::uint32_t>(d)};
}

}  // namespace fm_core::export_detail

namespace fm_core {

bool is_export_column(std::string_view key) {
  return export_detail::resolve_column(key).has_value();
}

}  // namespace fm_core
