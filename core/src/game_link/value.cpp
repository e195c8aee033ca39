// value.cpp — date text reading, best position group and the market value estimate. All pure;
// called once per player on every connect and refresh, and by search, export and analysis.
#include "fm_core/game_link/value.hpp"

#include <algorithm>
#include <cmath>

#include "fm_core/common/lib.hpp"
#include "fm_core/common/utf8.hpp"

namespace fm_core {
namespace {

// An optional '+' and one or more decimal digits whose value is at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view part, std::uint64_t max) {
  // Only one sign is dropped, so "+7" reads as 7, while "+" alone ends up empty and "++7" stops at
  // the second sign; both give nothing.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after every digit keeps the value at or below `max` before the next multiplication,
    // so with the 32-bit limits passed here the 64-bit product cannot wrap, however many digits
    // follow.
    if (value > max) return std::nullopt;
  }
  return value;
}

// Constants of the estimate, in one place.
constexpr double kBase = 10.0985;
constexpr double kCaWeight = 0.6;        // per 100 points of ca
constexpr double kPaWeight = 1.0975;     // per 100 points of pa
constexpr double kAgeSlope = -0.0385;    // per year
constexpr double kReputationWeight = 0.9;  // on ln(1 + reputation)
constexpr double kYouthPivot = 125.0;
constexpr double kYouthSpan = 65.0;
constexpr double kDefensiveWeight = -2.838;  // GK and DEF
constexpr double kMidfieldPivot = 125.0;
constexpr double kMidfieldSpan = 25.0;
constexpr double kMidfieldWeight = 0.4255;
constexpr double kValueFloor = 1000.0;
constexpr double kValueCeiling = 500'000'000.0;

// Without a readable game date the age counts from the default reference year; without a readable
// birth date it is the plain difference of years, which ignores whether the birthday has passed.
std::int64_t age_of(const Player& p, std::optional<std::string_view> game_date) {
  const std::optional<Ymd> today = game_date ? parse_ymd(*game_date) : std::nullopt;
  if (!today) return std::int64_t{DEFAULT_REFERENCE_YEAR} - p.birth_year;
  const std::optional<Ymd> born = parse_ymd(p.birth);
  if (!born) return std::int64_t{today->year} - p.birth_year;
  std::int64_t age = std::int64_t{today->year} - born->year;
  // Born 2000-08-15, a player is 23 on 2024-08-14 and 24 a day later.
  if (today->month < born->month || (today->month == born->month && today->day < born->day))
    --age;
  return age;
}

}  // namespace

bool is_leap_year(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) {
  static constexpr std::uint32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Zero days for an impossible month lets parse_ymd reject the month and the day with one
  // comparison.
  if (month < 1 || month > 12) return 0;
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

std::optional<Ymd> parse_ymd(std::string_view text) {
  text = trim_unicode_space(text);
  const std::size_t first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // Exactly two dashes are allowed, so text with a further part after the day is refused.
  if (text.find('-', second + 1) != std::string_view::npos) return std::nullopt;

  // The limits match the target types, which makes the narrowing casts below lossless.
  const auto year = parse_unsigned(text.substr(0, first), std::numeric_limits<std::int32_t>::max());
  const auto month = parse_unsigned(text.substr(first + 1, second - first - 1),
                                    std::numeric_limits<std::uint32_t>::max());
  const auto day = parse_unsigned(text.substr(second + 1), std::numeric_limits<std::uint32_t>::max());
  if (!year || !month || !day) return std::nullopt;
  const auto y = static_cast<std::int32_t>(*year);
  const auto m = static_cast<std::uint32_t>(*month);
  const auto d = static_cast<std::uint32_t>(*day);
  if (d < 1 || d > days_in_month(y, m)) return std::nullopt;
  return Ymd{y, m, d};
}

std::optional<PositionGroup> best_position_group(std::span<const std::uint8_t> ratings) {
  if (ratings.size() != kPositionCount) return std::nullopt;
  std::size_t best = 0;
  // The strict comparison keeps the lowest index when ratings tie.
  for (std::size_t i = 1; i < ratings.size(); ++i)
    if (ratings[i] > ratings[best]) best = i;
  // The highest rating being zero means that no position is rated at all, so there is no group.
  if (ratings[best] == 0) return std::nullopt;
  return POSITION_GROUPS[best];
}

std::optional<std::uint64_t> estimated_value(const Player& p,
                                             std::optional<std::string_view> game_date) {
  if (!p.ca || !p.pa) return std::nullopt;
  const double age = static_cast<double>(age_of(p, game_date));
  const double ca = *p.ca;
  const double pa = *p.pa;

  const std::optional<PositionGroup> group = best_position_group(p.positions);
  double group_weight = 0.0;
  // An empty group equals neither value, so a player without one keeps a weight of zero.
  if (group == PositionGroup::GK || group == PositionGroup::DEF) group_weight = kDefensiveWeight;
  double midfield_bonus = 0.0;
  if (group == PositionGroup::MID)
    midfield_bonus =
        kMidfieldWeight * std::clamp((ca - kMidfieldPivot) / kMidfieldSpan, 0.0, 1.0);
  // Falls from 1 at ca 60 to 0 at ca 125, and counts only through the group weight: a DEF with ca
  // 99 gets 26 / 65 = 0.4, which adds 0.4 * -2.838 = -1.1352 to the exponent.
  const double youth = std::clamp((kYouthPivot - ca) / kYouthSpan, 0.0, 1.0);
  // A missing reputation counts as 0 and adds nothing, since ln(1) is 0.
  const double reputation = p.reputation.value_or(0);

  // Summed in this order so that the figures match the reference values to the last unit.
  const double s1 = kBase + (ca * kCaWeight) / 100.0;
  const double s2 = (pa * kPaWeight) / 100.0 + s1;
  const double s3 = age * kAgeSlope + s2;
  double e = std::log(1.0 + reputation) * kReputationWeight + s3;
  e = e + youth * group_weight;
  e = e + midfield_bonus;

  // The sum is an exponent, so each term scales the value. With ca and pa 100, age 25, no
  // reputation and no group it is 10.8335, or about 50,700. Clamping before the cast keeps even an
  // overflowed exponential within the integer's range.
  const double value = std::clamp(std::exp(e), kValueFloor, kValueCeiling);
  return static_cast<std::uint64_t>(round_half_away(value));
}

}  // namespace fm_core
