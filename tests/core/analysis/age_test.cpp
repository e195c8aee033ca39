// Ages on a game date: birth texts of the usual form and of every other form that parse_ymd
// reads or refuses give the age of the rule written out with parse_ymd itself.
#include "fm_core/analysis/age.hpp"

#include <gtest/gtest.h>

namespace fm_core {
namespace {

// The rule, plainly: the parsed birth when it reads as a date, else the stored birth year.
std::int32_t plain_age(std::string_view birth, std::uint16_t birth_year, Ymd date) {
  const std::optional<Ymd> born = parse_ymd(birth);
  if (!born) return date.year - birth_year;
  const bool before =
      date.month < born->month || (date.month == born->month && date.day < born->day);
  return date.year - born->year - (before ? 1 : 0);
}

TEST(Age, EveryBirthTextAsTheRuleReadsIt) {
  const char* const births[] = {
      "2000-07-02",  "2000-07-01",  "2000-02-29", "1900-02-29",  "2000-04-31", "2000-13-01",
      "2000-00-10",  "2000-01-00",  "0000-01-01", "2000-1-01",   "+200-01-01", "2000-01-0a",
      " 2000-07-02", "2000-07-02 ", "2000/07/02", "20000-07-02", "",           "2000-07-2x"};
  const AgeReference ref = age_reference("2026-07-01");
  ASSERT_TRUE(ref.date);
  for (const char* birth : births)
    EXPECT_EQ(age_on(birth, 1999, ref), plain_age(birth, 1999, *ref.date)) << birth;
}

}  // namespace
}  // namespace fm_core
