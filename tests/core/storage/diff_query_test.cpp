// diff_query_test.cpp — the reader of the snapshot comparison's filter: defaults, nulls, the
// array form and its lengths, and the refusals with their exact words (a key given twice too).
#include "fm_core/storage/diff_query.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "fm_core/common/json_text.hpp"

namespace fm_core {
namespace {

using nlohmann::json;

// Checks how read_diff_query turns a JSON filter into a DiffQuery or into an error whose wording
// is fixed. An object may leave out fields and gets defaults for them, while an array gives them
// by position. The reader judges types, ranges and lengths and leaves the meaning of a value, such
// as the tab's name, to the comparison. The last test starts from text, because a parsed object
// holds a key once and the repeats have to be handed over beside it.
TEST(DiffQueryTest, ObjectFormTakesDefaultsAndNulls) {
  auto q = read_diff_query(json::parse(
      R"({"tab":"changed","text":null,"team":"fc","min_ca_delta":-5,"sort":null,"extra":[1]})"));
  ASSERT_TRUE(q.has_value()) << q.error().code;
  EXPECT_EQ(q->tab, "changed");
  EXPECT_FALSE(q->text.has_value());
  EXPECT_EQ(q->team, "fc");
  EXPECT_EQ(q->min_ca_delta, -5);
  EXPECT_FALSE(q->sort.has_value());
  EXPECT_FALSE(q->desc);
  EXPECT_EQ(q->offset, 0u);
  EXPECT_EQ(q->limit, 0u);

  // Takes the ends of both ranges: the largest unsigned 64-bit offset and the smallest signed
  // 64-bit delta must arrive without rounding or wrapping. The keys are out of order, which makes
  // no difference.
  auto full = read_diff_query(json::parse(
      R"({"limit":500,"offset":18446744073709551615,"desc":true,"sort":"ca_b","tab":"Changed",)"
      R"("min_ca_delta":-9223372036854775808})"));
  ASSERT_TRUE(full.has_value()) << full.error().code;
  EXPECT_EQ(full->tab, "Changed");  // judged by the comparison, not here
  EXPECT_EQ(full->limit, 500u);
  EXPECT_EQ(full->offset, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(full->desc);
  EXPECT_EQ(full->min_ca_delta, std::numeric_limits<std::int64_t>::min());
}

TEST(DiffQueryTest, ArrayFormNeedsFiveValuesAndAtMostEight) {
  // The positions are tab, text, team, min_ca_delta, sort, desc, offset, limit. The first five
  // must be present, though null will do for the optional ones; the last three fall back to false,
  // 0 and 0.
  auto five = read_diff_query(json::parse(R"(["added","ab",null,3,"birth"])"));
  ASSERT_TRUE(five.has_value()) << five.error().code;
  EXPECT_EQ(five->tab, "added");
  EXPECT_EQ(five->text, "ab");
  EXPECT_EQ(five->min_ca_delta, 3);
  EXPECT_EQ(five->sort, "birth");
  EXPECT_EQ(five->limit, 0u);

  auto eight = read_diff_query(json::parse(R"(["removed",null,null,null,null,true,4,10])"));
  ASSERT_TRUE(eight.has_value()) << eight.error().code;
  EXPECT_TRUE(eight->desc);
  EXPECT_EQ(eight->offset, 4u);
  EXPECT_EQ(eight->limit, 10u);
}

TEST(DiffQueryTest, RefusalsNameTheFault) {
  // Null is accepted for an optional field such as text but refused for desc and offset, which
  // have to be left out to get their default. The length is checked at both ends with different
  // words: 4 values are too few for the struct, and a ninth is one too many.
  const struct {
    const char* q;
    const char* error;
  } cases[] = {
      {R"({"text":"x"})", "missing field `tab`"},
      {R"({"tab":"changed","desc":null})", "invalid type: null, expected a boolean"},
      {R"({"tab":"changed","desc":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"tab":"changed","limit":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"tab":"changed","offset":null})", "invalid type: null, expected u64"},
      {R"({"tab":"changed","limit":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"tab":"changed","min_ca_delta":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"tab":7})", "invalid type: integer `7`, expected a string"},
      // Keys are read in ascending byte order: "desc" comes before "tab".
      {R"({"tab":7,"desc":1})", "invalid type: integer `1`, expected a boolean"},
      {R"(["changed",null,null,null])",
       "invalid length 4, expected struct DiffQuery with 8 elements"},
      {R"([])", "invalid length 0, expected struct DiffQuery with 8 elements"},
      {R"(["changed",null,null,null,null,false,0,0,1])",
       "invalid length 9, expected fewer elements in array"},
      {R"("changed")", "invalid type: string \"changed\", expected struct DiffQuery"},
      {R"(null)", "invalid type: null, expected struct DiffQuery"},
  };
  for (const auto& c : cases) {
    auto q = read_diff_query(json::parse(c.q));
    ASSERT_FALSE(q.has_value()) << c.q;
    EXPECT_EQ(q.error().code, c.error) << c.q;
  }
}

// Read from text with its repeats noted, as the command layer reads `q`.
TEST(DiffQueryTest, AKeyOfTheTableGivenTwiceIsRefused) {
  // A repeat is reported before any wrong type: "limit":"x" is passed over in favour of the
  // doubled min_ca_delta. With two repeated keys, the one whose second use comes first in the text
  // is named, so text wins over limit although limit sorts earlier. Repeats of an unknown key, or
  // inside its value, do not count.
  const struct {
    const char* q;
    const char* result;  // the error, or the tab read
  } cases[] = {
      {R"({"tab":"changed","tab":"added"})", "duplicate field `tab`"},
      {R"({"tab":"changed","desc":true,"desc":false})", "duplicate field `desc`"},
      {R"({"text":null,"tab":"added","text":"x","limit":1,"limit":2})", "duplicate field `text`"},
      {R"({"limit":"x","tab":"added","min_ca_delta":1,"min_ca_delta":2})",
       "duplicate field `min_ca_delta`"},
      {R"({"tab":"removed","other":1,"other":2})", "removed"},
      {R"({"tab":"removed","other":{"tab":1,"tab":2}})", "removed"},
      {R"(["ambiguous",null,null,null,null])", "ambiguous"},
  };
  for (const auto& c : cases) {
    auto text = read_json_text_noting_repeats(c.q);
    ASSERT_TRUE(text) << c.q;
    // The repeats travel beside the value, since the parsed object no longer shows them.
    auto q = read_diff_query(text->value, text->repeated);
    EXPECT_EQ(q ? q->tab : q.error().code, c.result) << c.q;
  }
}

}  // namespace
}  // namespace fm_core
