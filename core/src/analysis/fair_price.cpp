// fair_price.cpp — the wage valuation. The label compares the target's wage with exactly twice
// the median in 128-bit integers, so no wage is too large for it; the quartiles interpolate in
// exact integers and round half up.
#include "fm_core/analysis/fair_price.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "fm_core/analysis/age.hpp"
#include "fm_core/game_link/value.hpp"

namespace fm_core {
namespace {

using u128 = unsigned __int128;

constexpr int kFairCaSpread = 5;  // the largest ability difference of a comparable player

std::int64_t row_age(const FairRow& row, const AgeReference& ref) {
  return age_on(row.birth, row.birth_year, ref);
}

// v[i] + r/parts of the way to v[i + 1], rounded half up, in exact integers.
std::uint64_t interpolate(const std::vector<std::uint64_t>& v, std::uint64_t e,
                          std::uint64_t parts) {
  const std::uint64_t i = e / parts;
  const std::uint64_t r = e % parts;
  const u128 lo = v[i];
  const u128 hi = i + 1 < v.size() ? v[i + 1] : v[i];
  const u128 value = (u128{parts} * lo + u128{r} * (hi - lo) + parts / 2) / parts;
  return static_cast<std::uint64_t>(value);
}

FairRow row_of(const Player& p, std::optional<PositionGroup> group) {
  return FairRow{p.addr, p.wage.value_or(0), p.ca, group, p.birth_year, p.birth};
}

}  // namespace

const char* fair_label_name(FairLabel label) {
  switch (label) {
    case FairLabel::Overpaid:
      return "overpaid";
    case FairLabel::Underpaid:
      return "underpaid";
    case FairLabel::Fair:
      return "fair";
    case FairLabel::InsufficientData:
      break;
  }
  return "insufficient_data";
}

FairCopy fair_copy(std::span<const Player> players, std::uint64_t player_id) {
  FairCopy out;
  const auto target = std::find_if(players.begin(), players.end(),
                                   [&](const Player& p) { return p.addr == player_id; });
  if (target == players.end()) return out;
  out.target = row_of(*target, best_position_group(target->positions));
  // Without a wage, a ca or a group the target is valued without a pool.
  if (out.target->wage == 0 || !out.target->ca || !out.target->group) return out;

  // The tests on the row's own fields first; the ratings and the contract-end text are read
  // only for the few players whose ability is close enough.
  const int target_ca = *out.target->ca;
  for (const Player& p : players) {
    if (!p.ca || std::abs(int{*p.ca} - target_ca) > kFairCaSpread) continue;
    if (!p.wage || *p.wage == 0 || !p.contract_end || p.addr == player_id) continue;
    const std::optional<PositionGroup> group = best_position_group(p.positions);
    if (group != out.target->group) continue;
    const std::optional<Ymd> end = parse_ymd(*p.contract_end);
    if (!end || end->year < 1950) continue;
    out.candidates.push_back(row_of(p, group));
  }
  return out;
}

Result<FairPrice> fair_price_of(const FairCopy& copy, std::optional<std::string_view> date_text) {
  if (!copy.target) return fail("player_not_found");
  const FairRow& target = *copy.target;
  if (target.wage == 0) return fail("no_data");
  FairPrice out;
  if (!target.group || !target.ca) return out;

  const AgeReference ref = age_reference(date_text);
  const std::int64_t target_age = row_age(target, ref);
  const int target_ca = *target.ca;
  std::vector<std::uint64_t> pool;
  for (const FairRow& row : copy.candidates) {
    if (std::abs(int{*row.ca} - target_ca) > kFairCaSpread || row.group != target.group) continue;
    // The age test last: it reads the birth text, the others only small fields.
    if (std::llabs(row_age(row, ref) - target_age) > 2) continue;
    pool.push_back(row.wage);
  }
  const std::uint64_t n = pool.size();
  out.pool_size = n;
  if (n < 10) return out;
  std::sort(pool.begin(), pool.end());

  const u128 twice_median = n % 2 ? u128{pool[n / 2]} * 2 : u128{pool[n / 2 - 1]} + pool[n / 2];
  const u128 wage = target.wage;
  if (wage * 200 > twice_median * 130)
    out.label = FairLabel::Overpaid;
  else if (wage * 200 < twice_median * 70)
    out.label = FairLabel::Underpaid;
  else
    out.label = FairLabel::Fair;

  const double median = static_cast<double>(twice_median) * 0.5;
  const double rounded = median + 0.5;
  out.fair_wage = rounded >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                    : static_cast<std::uint64_t>(rounded);
  out.delta_pct = (static_cast<double>(target.wage) - median) / median * 100;
  const std::uint64_t e = n - 1;
  out.wage_min = pool.front();
  out.wage_q1 = interpolate(pool, e, 4);
  out.wage_median = interpolate(pool, e, 2);
  out.wage_q3 = interpolate(pool, 3 * e, 4);
  out.wage_max = pool.back();
  return out;
}

}  // namespace fm_core
