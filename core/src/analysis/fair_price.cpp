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

}  // namespace

const char* fair_label_name(FairLabel label) {
  switch (label) {
    case FairLabel::Overpaid: return "overpaid";
    case FairLabel::Underpaid: return "underpaid";
    case FairLabel::Fair: return "fair";
    case FairLabel::InsufficientData: break;
  }
  return "insufficient_data";
}

std::vector<FairRow> fair_rows(std::span<const Player> players) {
  std::vector<FairRow> out;
  out.reserve(players.size());
  for (const Player& p : players) {
    FairRow row;
    row.addr = p.addr;
    row.wage = p.wage.value_or(0);
    row.ca = p.ca;
    row.group = best_position_group(p.positions);
    if (p.contract_end) {
      const std::optional<Ymd> end = parse_ymd(*p.contract_end);
      row.contract_known = end && end->year >= 1950;
    }
    row.birth_year = p.birth_year;
    row.birth = p.birth;
    out.push_back(std::move(row));
  }
  return out;
}

Result<FairPrice> fair_price_of(std::span<const FairRow> rows, std::uint64_t player_id,
                                std::optional<std::string_view> date_text) {
  const FairRow* target = nullptr;
  for (const FairRow& row : rows)
    if (row.addr == player_id) {
      target = &row;
      break;
    }
  if (target == nullptr) return fail("player_not_found");
  if (target->wage == 0) return fail("no_data");
  FairPrice out;
  if (!target->group || !target->ca) return out;

  const AgeReference ref = age_reference(date_text);
  const std::int64_t target_age = row_age(*target, ref);
  const int target_ca = *target->ca;
  std::vector<std::uint64_t> pool;
  for (const FairRow& row : rows) {
    if (row.addr == player_id || row.wage == 0 || !row.ca) continue;
    if (std::abs(int{*row.ca} - target_ca) > 5) continue;
    if (!row.contract_known || row.group != target->group) continue;
    // The age test last: it reads the birth text, the others only small fields.
    if (std::llabs(row_age(row, ref) - target_age) > 2) continue;
    pool.push_back(row.wage);
  }
  const std::uint64_t n = pool.size();
  out.pool_size = n;
  if (n < 10) return out;
  std::sort(pool.begin(), pool.end());

  const u128 twice_median = n % 2 ? u128{pool[n / 2]} * 2 : u128{pool[n / 2 - 1]} + pool[n / 2];
  const u128 wage = target->wage;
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
  out.delta_pct = (static_cast<double>(target->wage) - median) / median * 100;
  const std::uint64_t e = n - 1;
  out.wage_min = pool.front();
  out.wage_q1 = interpolate(pool, e, 4);
  out.wage_median = interpolate(pool, e, 2);
  out.wage_q3 = interpolate(pool, 3 * e, 4);
  out.wage_max = pool.back();
  return out;
}

}  // namespace fm_core
