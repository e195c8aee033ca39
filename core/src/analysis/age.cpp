// age.cpp — ages on the game date for the analyses.
#include "fm_core/analysis/age.hpp"

#include <algorithm>
#include <limits>

namespace fm_core {

AgeReference age_reference(std::optional<std::string_view> date_text) {
  if (!date_text) return {};
  return AgeReference{parse_ymd(*date_text)};
}

std::int32_t age_on(std::string_view birth, std::uint16_t birth_year, const AgeReference& ref) {
  std::int64_t age;
  if (!ref.date) {
    age = std::int64_t{DEFAULT_REFERENCE_YEAR} - birth_year;
  } else if (const std::optional<Ymd> born = parse_ymd(birth)) {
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
