// projection.cpp — the multi-year projection. Each year takes the ability target of the age band,
// then moves the attributes: in decline each falls (or, for seven mental ones, rises) in
// proportion to the relative loss; in growth 60 % of the relative gain of their sum is shared
// out in proportion to squared weights of key positions, category, age, level and room left.
// Every division is by a value of at least 1 and every value is held within its limits, so all
// results are finite. Called per player by the projection command and by squad_gap.
#include "fm_core/analysis/projection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fm_core/analysis/age.hpp"

namespace fm_core {
namespace {

// Projects a player's ability and attributes year by year in three scenarios. projection_start
// checks the request and derives the starting ability, the potential and the growth and decline
// factors. For each year project_scenario asks ability_target for the new ability, and its ratio
// to the previous one selects decline_step or growth_step for the attributes. The unrounded target
// is then the start of the next year, so the years must run in order. project_realistic_end
// follows the same chain of abilities without the attributes.
struct AgeBand {
  std::int32_t highest_age;  // inclusive
  bool growth;
  // In a growth band this is the share of the gap to the potential closed in a year, in a decline
  // band the ability points lost, both before the multipliers.
  double rate;
};

// The bands must stay in ascending order of age because band_of takes the first that fits: age 22
// passes 18 and 21 and lands in the band ending at 24.
constexpr std::array<AgeBand, 7> AGE_BANDS{{
    {18, true, 0.30},
    {21, true, 0.22},
    {24, true, 0.14},
    {27, true, 0.05},
    {30, false, 0.5},
    {33, false, 1.5},
    {std::numeric_limits<std::int32_t>::max(), false, 3.0},
}};

// The age is 64 bits wide because adding years can take it past the last band's limit; such an age
// gets the last band too.
const AgeBand& band_of(std::int64_t age) {
  for (const AgeBand& band : AGE_BANDS)
    if (band.highest_age >= age) return band;
  return AGE_BANDS.back();
}

// These names are compared as text with those in ATTRIBUTE_TABLE. A name spelled differently there
// would silently get the other multiplier of its category.
constexpr std::array<std::string_view, 7> kStableMental{
    "teamwork",    "composure",    "decisions",    "leadership",
    "positioning", "anticipation", "concentration"};
constexpr std::array<std::string_view, 5> kFastPhysical{"pace", "acceleration", "agility",
                                                        "stamina", "natural_fitness"};
// Leadership is also in kStableMental: it rises in decline years and takes only the small trait
// weight in growth years.
constexpr std::array<std::string_view, 6> kCharacterTraits{
    "flair", "work_rate", "bravery", "aggression", "leadership", "determination"};

template <std::size_t N>
bool contains_name(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Per attribute: the decline multiplier U and whether it is a character trait (growth weight 0.1).
struct AttributeRules {
  std::array<double, kAttributeCount> decline_multiplier{};
  std::array<bool, kAttributeCount> trait{};
};

const AttributeRules& attribute_rules() {
  // Built on the first call and shared afterwards, so the name comparisons run once per attribute.
  static const AttributeRules rules = [] {
    AttributeRules out;
    const auto& categories = attribute_categories();
    for (std::size_t i = 0; i < kAttributeCount; ++i) {
      const std::string_view name = ATTRIBUTE_TABLE[i].name;
      switch (categories[i]) {
        case AttributeCategory::Technical:
          out.decline_multiplier[i] = 0.5;
          break;
        case AttributeCategory::Mental:
          // The loss q is negative, so a negative multiplier raises the value: with q = -0.02,
          // -0.2 gives a factor of 1.004 and 0.3 gives 0.994.
          out.decline_multiplier[i] = contains_name(kStableMental, name) ? -0.2 : 0.3;
          break;
        case AttributeCategory::Physical:
          out.decline_multiplier[i] = contains_name(kFastPhysical, name) ? 1.8 : 1.1;
          break;
        case AttributeCategory::Goalkeeping:
          out.decline_multiplier[i] = 0.4;
          break;
      }
      out.trait[i] = contains_name(kCharacterTraits, name);
    }
    return out;
  }();
  return rules;
}

// The age factor F of a category in a year of age `a`.
double age_factor(AttributeCategory category, std::int64_t a) {
  const int column = a < 22 ? 0 : (a < 25 ? 1 : 2);
  // The category's enumerator value picks the row, so the rows must keep the order of the
  // enumeration. The columns are ages below 22, 22 to 24, and 25 upwards.
  static constexpr double kFactors[4][3] = {
      {1.0, 1.1, 0.8},  // technical
      {0.7, 1.0, 1.4},  // mental
      {1.4, 0.9, 0.3},  // physical
      {1.0, 1.0, 1.0},  // goalkeeping
  };
  return kFactors[static_cast<int>(category)][column];
}

// The ability at the end of a year of age `a` that starts at `ca`, by the age band's rate.
double ability_target(double ca, double potential, std::int64_t a, ScenarioMultipliers multipliers,
                      double growth, double decline) {
  // With all multipliers at 1 and a potential of 160, an ability of 120 grows at age 20 by 0.22 *
  // 40 to 128.8, and falls at age 32 by 1.5 to 118.5. The cap of 1.0 on the share keeps growth
  // from passing the potential.
  const AgeBand& band = band_of(a);
  double target;
  if (band.growth)
    target = ca + std::min(band.rate * multipliers.growth * growth, 1.0) * (potential - ca);
  else
    target = ca - band.rate * multipliers.decline * decline;
  // The floor of 1 matters beyond the display: the next year divides by this value. It holds as
  // long as the potential is at least 1, which projection_start ensures.
  return std::min(potential, std::max(1.0, target));
}

// The limits come before the cast because converting a double outside the range of the integer
// type is undefined.
std::uint8_t rounded_ability(double target) {
  return static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, std::round(target))));
}

std::int32_t age_after(std::int32_t age, std::uint32_t years) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(
      std::int64_t{age} + years, std::numeric_limits<std::int32_t>::max()));
}

double clamp_display(double v) { return std::min(20.0, std::max(1.0, v)); }
// The scale sets the decimals kept: 10 keeps one, 100 keeps two, so 1.036 at 100 becomes 1.04.
double round_to(double v, double scale) { return std::round(v * scale) / scale; }

// The key attributes of the natural positions: those sharing the highest rating, when it is 15
// or more; each attribute once.
std::array<bool, kAttributeCount> key_attributes(const Player& p, bool& any) {
  std::array<bool, kAttributeCount> key{};
  any = false;
  if (p.positions.empty()) return key;
  const std::uint8_t highest = *std::max_element(p.positions.begin(), p.positions.end());
  // With a highest rating of 18 only the positions rated 18 pass. With a highest of 12 the bar
  // stays at 15, no position passes and `any` remains false.
  const std::uint8_t natural = std::max<std::uint8_t>(highest, 15);
  // Ratings beyond the known positions are left out, as they would index past POSITION_NAMES.
  const std::size_t count = std::min(p.positions.size(), kPositionCount);
  for (std::size_t pos = 0; pos < count; ++pos) {
    if (p.positions[pos] < natural) continue;
    const PositionKeys* keys = position_keys(POSITION_NAMES[pos]);
    if (keys == nullptr) continue;
    for (std::string_view name : keys->attributes)
      if (const auto index = attribute_position(name)) {
        key[*index] = true;
        any = true;
      }
  }
  return key;
}

// q is the relative loss and negative: an ability going from 150 to 148.5 gives -0.01, so a pace
// of 15 is multiplied by 1 - 0.018 and becomes 14.73.
void decline_step(std::array<double, kAttributeCount>& v, double q) {
  const AttributeRules& rules = attribute_rules();
  for (std::size_t i = 0; i < kAttributeCount; ++i)
    v[i] = clamp_display((rules.decline_multiplier[i] * q + 1.0) * v[i]);
}

void growth_step(std::array<double, kAttributeCount>& v, double q, std::int64_t age,
                 const std::array<bool, kAttributeCount>& key, bool any_key) {
  const auto& categories = attribute_categories();
  const AttributeRules& rules = attribute_rules();
  double gk_sum = 0, out_sum = 0, all_sum = 0;
  std::size_t gk_count = 0, out_count = 0;
  for (std::size_t i = 0; i < kAttributeCount; ++i) {
    if (categories[i] == AttributeCategory::Goalkeeping) {
      gk_sum += v[i];
      ++gk_count;
    } else {
      out_sum += v[i];
      ++out_count;
    }
    all_sum += v[i];
  }
  const double gk = gk_count ? gk_sum / static_cast<double>(gk_count) : 1.0;
  const double out = out_count ? out_sum / static_cast<double>(out_count) : 1.0;
  // When the goalkeeping mean is the higher one, the level is measured against the mean of all
  // attributes; otherwise the goalkeeping values are kept out of it.
  double reference = gk > out ? all_sum / static_cast<double>(kAttributeCount) : out;
  reference = std::max(reference, 1.0);
  // The gain is in attribute points over the whole list: q = 0.05 on a sum of 500 gives 25, of
  // which 15 are shared out below.
  const double gain = q * all_sum;

  std::array<double, kAttributeCount> share{};
  double total = 0;
  for (std::size_t i = 0; i < kAttributeCount; ++i) {
    // The trait test comes first, so a trait keeps 0.1 even when it is a key attribute. Without
    // any key attributes the others all weigh the same.
    const double weight = rules.trait[i] ? 0.1 : (any_key ? (key[i] ? 2.5 : 0.6) : 1.0);
    const double f = age_factor(categories[i], age);
    const double ratio = std::min(1.8, std::max(0.3, std::pow(v[i] / reference, 1.5)));
    // Room is full up to 15 and shrinks to nothing at 20: a value of 17.5 has 0.5.
    const double room = std::min(1.0, std::max(0.0, (20.0 - v[i]) / 5.0));
    const double raw = std::max(weight * ratio * f * room, 0.0);
    // Squaring widens the differences: weights of 2.5 and 0.6, all else equal, become 6.25 and
    // 0.36.
    share[i] = raw * raw;
    total += share[i];
  }
  // When every attribute is at 20 no share is left, and the division by total below must not run.
  if (!(total > 0)) return;
  for (std::size_t i = 0; i < kAttributeCount; ++i)
    v[i] = clamp_display(v[i] + share[i] * (0.6 * gain) / total);
}

// The factor input `value` when it lies in 1 .. 20.
std::optional<std::uint8_t> valid_input(std::optional<std::uint8_t> value) {
  if (value && *value >= 1 && *value <= 20) return value;
  return std::nullopt;
}

}  // namespace

double attribute_group_mean(const std::array<double, kAttributeCount>& values,
                            AttributeCategory category) {
  const auto& categories = attribute_categories();
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < kAttributeCount; ++i)
    if (categories[i] == category) {
      sum += values[i];
      ++count;
    }
  return count ? sum / static_cast<double>(count) : 1.0;
}

// Expects start_ca to be at least 1 and no higher than potential, as projection_start delivers
// them.
std::vector<ProjectionYear> project_scenario(const Player& p, double start_ca, double potential,
                                             std::int32_t age, std::uint32_t years,
                                             ScenarioMultipliers multipliers, double growth,
                                             double decline) {
  std::array<double, kAttributeCount> v{};
  // A missing or zero attribute starts at 1, the lowest value of the scale.
  for (std::size_t i = 0; i < kAttributeCount; ++i)
    v[i] = (i < p.attrs.size() && p.attrs[i] != 0) ? static_cast<double>(p.attrs[i]) : 1.0;
  bool any_key = false;
  const std::array<bool, kAttributeCount> key = key_attributes(p, any_key);

  std::vector<ProjectionYear> out;
  out.reserve(years);
  double ca = start_ca;
  for (std::uint32_t y = 1; y <= years; ++y) {
    // The first year is played at the present age and reported with the age at its end: a player
    // of 21 moves by the band of 21 and the entry says 22.
    const std::int64_t a = std::int64_t{age} + y - 1;
    const double target = ability_target(ca, potential, a, multipliers, growth, decline);
    // An unchanged ability, as at the potential, gives q = 0 and goes to growth_step, where the
    // gain is then zero.
    const double q = target / ca - 1.0;
    if (q < 0)
      decline_step(v, q);
    else
      growth_step(v, q, a, key, any_key);

    ProjectionYear entry;
    entry.ca = rounded_ability(target);
    entry.technical =
        round_to(clamp_display(attribute_group_mean(v, AttributeCategory::Technical)), 10);
    entry.mental = round_to(clamp_display(attribute_group_mean(v, AttributeCategory::Mental)), 10);
    entry.physical =
        round_to(clamp_display(attribute_group_mean(v, AttributeCategory::Physical)), 10);
    entry.goalkeeping =
        round_to(clamp_display(attribute_group_mean(v, AttributeCategory::Goalkeeping)), 10);
    // Only the copy in the entry is rounded; v keeps its full precision, so rounding errors do not
    // build up over the years.
    for (std::size_t i = 0; i < kAttributeCount; ++i)
      entry.attrs[i] = round_to(clamp_display(v[i]), 10);
    entry.year = y;
    entry.age = age_after(age, y);
    out.push_back(entry);
    ca = target;
  }
  return out;
}

namespace {

// Everything a scenario starts from, and the factor inputs the answer reports.
struct ProjectionStart {
  std::int32_t age = 0;
  double growth = 1.0;   // rounded to two decimals
  double decline = 1.0;  // rounded to two decimals
  double start = 1.0;
  double potential = 1.0;
  std::optional<std::uint8_t> professionalism, determination, ambition, injury_proneness,
      natural_fitness;
};

Result<ProjectionStart> projection_start(const Player& p, std::uint32_t years,
                                         const AgeReference& ref) {
  if (years < 1 || years > 5) return fail("invalid_years");
  // Only a player without either ability cannot be projected; a potential of 0 counts as 1.
  if (!p.ca || !p.pa) return fail("not_found");
  ProjectionStart out;
  out.age = age_on(p, ref);
  out.professionalism = valid_input(p.personality.professionalism);
  out.ambition = valid_input(p.personality.ambition);
  out.injury_proneness = valid_input(p.hidden.injury_proneness);
  out.determination = valid_input(attribute_by_name(p.attrs, "determination"));
  out.natural_fitness = valid_input(attribute_by_name(p.attrs, "natural_fitness"));

  // Each input counts by its distance from 10. Professionalism 15, determination 14, ambition 10
  // and injury proneness 5 give 1.10 + 0.04 + 0 + 0.06 = 1.20.
  double growth = out.professionalism ? 1.0 + (*out.professionalism - 10) * 0.02 : 1.0;
  if (out.determination) growth += (*out.determination - 10) * 0.01;
  if (out.ambition) growth += (*out.ambition - 10) * 0.008;
  if (out.injury_proneness) growth += (*out.injury_proneness - 10) * (-0.012);
  growth = std::min(1.3, std::max(0.7, growth));
  const double fitness = out.natural_fitness ? 1.0 + (*out.natural_fitness - 10) * (-0.03) : 1.0;
  // Decline mirrors growth around 1: a growth of 1.20 with natural fitness 15 gives 0.80 * 0.85 =
  // 0.68.
  const double decline = std::min(1.6, std::max(0.5, (2.0 - growth) * fitness));
  // The scenarios run on these rounded factors, the same ones the answer reports.
  out.growth = round_to(growth, 100);
  out.decline = round_to(decline, 100);
  out.potential = std::max<double>(*p.pa, 1.0);
  // An ability above the potential is lowered to it: 130 with a potential of 120 starts at 120.
  // This needs out.potential to be set first.
  out.start = std::min(std::max<double>(*p.ca, 1.0), out.potential);
  return out;
}

}  // namespace

Result<Projection> project_player(const Player& p, std::uint32_t years,
                                  std::optional<std::string_view> date_text) {
  const AgeReference ref = age_reference(date_text);
  auto start = projection_start(p, years, ref);
  if (!start) return fail(std::move(start).error());
  const ProjectionStart& s = *start;
  Projection out;
  // True when the date text is absent or does not parse, as age_reference then holds no date.
  out.age_estimated = !ref.date;
  out.growth = s.growth;
  out.decline = s.decline;
  out.professionalism = s.professionalism;
  out.determination = s.determination;
  out.ambition = s.ambition;
  out.injury_proneness = s.injury_proneness;
  out.natural_fitness = s.natural_fitness;
  // Here a missing attribute is reported as 0, although the scenarios calculate with 1.
  for (std::size_t i = 0; i < kAttributeCount; ++i)
    out.current[i] = i < p.attrs.size() ? p.attrs[i] : 0;
  // Every scenario starts from the player's own attributes again, so the order of the three calls
  // does not matter.
  out.optimistic =
      project_scenario(p, s.start, s.potential, s.age, years, kOptimistic, s.growth, s.decline);
  out.realistic =
      project_scenario(p, s.start, s.potential, s.age, years, kRealistic, s.growth, s.decline);
  out.pessimistic =
      project_scenario(p, s.start, s.potential, s.age, years, kPessimistic, s.growth, s.decline);
  return out;
}

Result<ProjectedEnd> project_realistic_end(const Player& p, std::uint32_t years,
                                           const AgeReference& ref) {
  auto start = projection_start(p, years, ref);
  if (!start) return fail(std::move(start).error());
  // The ability of a year depends only on the ability before it, never on the attributes, so
  // the attributes need not be moved here.
  const ProjectionStart& s = *start;
  // This loop must pass the same arguments to ability_target as project_scenario does, so that the
  // result equals the ability of the last realistic year.
  double ca = s.start;
  for (std::uint32_t y = 1; y <= years; ++y)
    ca = ability_target(ca, s.potential, std::int64_t{s.age} + y - 1, kRealistic, s.growth,
                        s.decline);
  return ProjectedEnd{age_after(s.age, years), rounded_ability(ca)};
}

}  // namespace fm_core
