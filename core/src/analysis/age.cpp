// age.cpp — ages on the game date for the analyses. The birth text is read once per player and
// call; radar reads it for a large share of the list, so the usual form is read on a short road.
#include "fm_core/analysis/age.hpp"

#include <algorithm>
#include <limits>

namespace fm_core {
namespace {

// parse_ymd of `text`, with a short road for the form every date of the game has: ten bytes,
// "YYYY-MM-DD", all digits. Such a text reads the same on both roads; every other text takes
// parse_ymd's own.
std::optional<Ymd> birth_date(std::string_view text) {
  const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  const auto number = [&](std::size_t from, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = from; i < from + count; ++i)
      value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
    return value;
  };
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return parse_ymd(text);
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!digit(i)) return parse_ymd(text);
  const auto year = static_cast<std::int32_t>(number(0, 4));
  const std::uint32_t month = number(5, 2), day = number(8, 2);
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  return Ymd{year, month, day};
}

}  // namespace

AgeReference age_reference(std::optional<std::string_view> date_text) {
  if (!date_text) return {};
  return AgeReference{parse_ymd(*date_text)};
}

std::int32_t age_on(std::string_view birth, std::uint16_t birth_year, const AgeReference& ref) {
  std::int64_t age;
  if (!ref.date) {
    age = std::int64_t{DEFAULT_REFERENCE_YEAR} - birth_year;
  } else if (const std::optional<Ymd> born = birth_date(birth)) {
    age = std::int64_t{ref.date->year} - born->year;
    if (ref.date->month < born->month ||
        (ref.date->month == born->month && ref.date->day < born->day))
      --age;
  } else {
    age = std::int64_t{ref.date->year} - birth_year;
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      age, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace fm_core
