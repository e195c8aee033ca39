// The projection: one player's three scenarios worked out by hand (a growth year with its share
// of the gain per category, decline years with a half-way ability), the factors from personality
// and fitness with their limits, the age from the game date or from 2027, the errors, and the
// last realistic year on its own as squad_gap reads it.
#include <gtest/gtest.h>

#include "fm_core/analysis/age.hpp"
#include "fm_core/analysis/projection.hpp"

namespace fm_core {
namespace {

// Every attribute 10, no valid personality or hidden input, no positions.
Player plain_player(std::uint8_t ca, std::uint8_t pa, const char* birth, std::uint16_t year) {
  Player p;
  p.ca = ca;
  p.pa = pa;
  p.birth = birth;
  p.birth_year = year;
  p.attrs.assign(kAttributeCount, 10);
  return p;
}

double attr(const ProjectionYear& y, std::string_view name) {
  return y.attrs[*attribute_position(name)];
}

TEST(Projection, GrowthYearSharesTheGainByCategoryAndAge) {
  // Aged 17 on the game date: the band up to 18 (rate 0.30) for years 1 and 2.
  const Player p = plain_player(100, 160, "2009-03-01", 2009);
  auto projected = project_player(p, 2, "2026-09-01");
  ASSERT_TRUE(projected);
  EXPECT_FALSE(projected->age_estimated);
  EXPECT_EQ(projected->growth, 1.0);
  EXPECT_EQ(projected->decline, 1.0);
  EXPECT_FALSE(projected->professionalism);
  EXPECT_EQ(projected->determination, 10);  // an attribute of 10 is a valid input

  // Realistic year 1: 100 + 0.30 * 60 = 118, so the attributes gain 0.6 * 0.18 * 470 = 50.76,
  // shared by (weight * age factor)^2: technical 1, physical 1.96, mental 0.49, traits 0.0049,
  // goalkeeping 1 (sum 44.6294).
  const ProjectionYear& y1 = projected->realistic[0];
  EXPECT_EQ(y1.year, 1u);
  EXPECT_EQ(y1.age, 18);
  EXPECT_EQ(y1.ca, 118);
  EXPECT_EQ(attr(y1, "passing"), 11.1);        // 11.137
  EXPECT_EQ(attr(y1, "pace"), 12.2);           // 12.229
  EXPECT_EQ(attr(y1, "vision"), 10.6);         // 10.557
  EXPECT_EQ(attr(y1, "determination"), 10.0);  // 10.006
  EXPECT_EQ(attr(y1, "handling"), 11.1);
  EXPECT_EQ(y1.technical, 11.1);
  EXPECT_EQ(y1.mental, 10.3);  // 10.321
  EXPECT_EQ(y1.physical, 12.2);
  EXPECT_EQ(y1.goalkeeping, 11.1);
  // Year 2 continues from the unrounded 118: 118 + 0.3 * 42 = 130.6.
  EXPECT_EQ(projected->realistic[1].ca, 131);
  EXPECT_EQ(projected->realistic[1].age, 19);
  // Optimistic: 100 + 0.39 * 60 = 123.4; pessimistic: 100 + 0.18 * 60 = 110.8.
  EXPECT_EQ(projected->optimistic[0].ca, 123);
  EXPECT_EQ(projected->pessimistic[0].ca, 111);
}

TEST(Projection, DeclineYearsRoundHalfAwayFromZero) {
  // Aged 31 without a game date (2027 - 1996): band up to 33, rate 1.5.
  const Player p = plain_player(120, 150, "1996-12-31", 1996);
  auto projected = project_player(p, 2, std::nullopt);
  ASSERT_TRUE(projected);
  EXPECT_TRUE(projected->age_estimated);
  const auto& real = projected->realistic;
  ASSERT_EQ(real.size(), 2u);
  EXPECT_EQ(real[0].age, 32);
  EXPECT_EQ(real[0].ca, 119);  // 118.5
  EXPECT_EQ(real[1].ca, 117);
  EXPECT_EQ(real[1].age, 33);
  // Q = 118.5 / 120 - 1 = -0.0125: technical x 0.99375, fast physical x 0.9775, and the seven
  // mental attributes that ripen with age rise (x 1.0025).
  EXPECT_EQ(attr(real[0], "passing"), 9.9);
  EXPECT_EQ(attr(real[0], "pace"), 9.8);
  EXPECT_EQ(attr(real[0], "strength"), 9.9);
  EXPECT_GT(attr(real[1], "decisions"), 10.0);
  EXPECT_EQ(projected->optimistic[0].ca, 119);   // 119.1
  EXPECT_EQ(projected->optimistic[1].ca, 118);   // 118.2
  EXPECT_EQ(projected->pessimistic[0].ca, 118);  // 117.75
  EXPECT_EQ(projected->pessimistic[1].ca, 116);  // 115.5
}

TEST(Projection, FactorsAreLimitedBeforeRounding) {
  Player p = plain_player(100, 150, "2000-01-01", 2000);
  p.personality.professionalism = 20;
  p.personality.ambition = 20;
  p.hidden.injury_proneness = 1;
  p.attrs[*attribute_position("determination")] = 20;
  p.attrs[*attribute_position("natural_fitness")] = 20;
  auto projected = project_player(p, 1, "2026-09-01");
  ASSERT_TRUE(projected);
  EXPECT_EQ(projected->growth, 1.3);   // 1.488 limited
  EXPECT_EQ(projected->decline, 0.5);  // (2 - 1.3) * 0.7 = 0.49 raised
  EXPECT_EQ(projected->injury_proneness, 1);

  p.personality.professionalism = 15;
  p.personality.ambition = 21;  // out of range: neutral and reported absent
  p.hidden.injury_proneness = 0;
  p.attrs[*attribute_position("natural_fitness")] = 5;
  projected = project_player(p, 1, "2026-09-01");
  ASSERT_TRUE(projected);
  EXPECT_FALSE(projected->ambition);
  EXPECT_FALSE(projected->injury_proneness);
  EXPECT_EQ(projected->growth, 1.2);    // 1 + 0.1 + 0.1
  EXPECT_EQ(projected->decline, 0.92);  // 0.8 * 1.15
}

TEST(Projection, RejectsYearsFirstThenPlayersWithoutAbilities) {
  Player p = plain_player(100, 150, "2000-01-01", 2000);
  for (std::uint32_t years : {0u, 6u})
    EXPECT_EQ(project_player(p, years, {}).error().code, "invalid_years");
  p.pa.reset();
  EXPECT_EQ(project_player(p, 9, {}).error().code, "invalid_years");
  EXPECT_EQ(project_player(p, 1, {}).error().code, "not_found");
  p.ca.reset();
  p.pa = 150;
  EXPECT_EQ(project_player(p, 1, {}).error().code, "not_found");
  p.ca = 90;
  p.pa = 0;  // a potential of 0 counts as 1: the ability starts and stays at 1
  auto floor = project_player(p, 2, {});
  ASSERT_TRUE(floor);
  EXPECT_EQ(floor->realistic[0].ca, 1);
  EXPECT_EQ(floor->optimistic[1].ca, 1);
  p.pa = 90;  // ca above pa starts at pa: nothing to grow
  auto projected = project_player(p, 5, "2026-09-01");
  ASSERT_TRUE(projected);
  EXPECT_EQ(projected->realistic.size(), 5u);
  EXPECT_EQ(projected->realistic[0].ca, 90);
}

TEST(Projection, AgeFromBirthTextOrBirthYear) {
  Player p = plain_player(100, 150, "2000-07-02", 2000);
  EXPECT_EQ(project_player(p, 1, "2026-07-01")->realistic[0].age, 26);  // 25 on the date
  EXPECT_EQ(project_player(p, 1, "2026-07-02")->realistic[0].age, 27);
  p.birth = "not a date";
  auto by_year = project_player(p, 1, "2026-07-01");
  EXPECT_EQ(by_year->realistic[0].age, 27);  // 2026 - 2000 + 1
  EXPECT_FALSE(by_year->age_estimated);
  auto unreadable = project_player(p, 1, "yesterday");
  EXPECT_TRUE(unreadable->age_estimated);
  EXPECT_EQ(unreadable->realistic[0].age, 28);  // 2027 - 2000 + 1
}

// squad_gap's short road to the last realistic year (the ability alone, the attributes left
// where they are) against the full projection, over every age band, the potential cap, the
// floor of 1 and a start above the potential.
TEST(Projection, RealisticEndIsTheLastRealisticYear) {
  struct Case {
    std::uint8_t ca, pa;
    const char* birth;
  };
  const Case cases[] = {{60, 180, "2010-03-01"},  {120, 125, "2005-09-02"},
                        {140, 160, "2001-01-01"}, {150, 150, "1998-06-30"},
                        {130, 140, "1995-12-31"}, {3, 90, "1985-01-01"},
                        {170, 120, "1993-09-01"}};
  for (const Case& c : cases)
    for (const std::optional<std::string_view> date :
         {std::optional<std::string_view>("2026-09-01"), std::optional<std::string_view>()})
      for (std::uint32_t years = 1; years <= 5; ++years) {
        SCOPED_TRACE(testing::Message() << c.birth << " " << int{c.ca} << " " << years);
        Player p = plain_player(c.ca, c.pa, c.birth,
                                static_cast<std::uint16_t>(std::stoi(std::string(c.birth, 4))));
        p.personality.professionalism = 17;
        const auto full = project_player(p, years, date);
        const auto end = project_realistic_end(p, years, age_reference(date));
        ASSERT_TRUE(full && end);
        EXPECT_EQ(end->ca, full->realistic.back().ca);
        EXPECT_EQ(end->age, full->realistic.back().age);
      }
}

}  // namespace
}  // namespace fm_core
