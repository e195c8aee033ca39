// The readers of the radar and similar-players filters: object and array forms, null as absent
// (but not for cheaper_only), unknown keys ignored, and the texts of every kind of refusal.
#include <gtest/gtest.h>

#include "fm_core/analysis/filters.hpp"

namespace fm_core {
namespace {

using nlohmann::json;

// In an object the keys decide, so null and unknown keys leave their fields unset. In an array the
// position decides: club is first, group third, origin fourth and limit sixth.
TEST(Filters, RadarFilterForms) {
  auto read = read_radar_filter(json::parse(
      R"({"club":"Ajax","group":"def","limit":5,"since_snapshot":-3,"nation":null,"other":[1]})"));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->club, "Ajax");
  EXPECT_EQ(read->group, "def");
  EXPECT_EQ(read->limit, 5u);
  EXPECT_EQ(read->since_snapshot, -3);
  EXPECT_FALSE(read->nation);
  EXPECT_FALSE(read->origin);

  // An array may stop early. The null keeps the second place so that "ST" still lands in group,
  // and the places after it are absent.
  read = read_radar_filter(json::parse(R"(["PSV", null, "ST"])"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->club, "PSV");
  EXPECT_EQ(read->group, "ST");
  EXPECT_FALSE(read->limit);
  read = read_radar_filter(json::parse(R"([null, null, null, "regen", 4, 7])"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->origin, "regen");
  EXPECT_EQ(read->limit, 7u);
}

TEST(Filters, SimilarFilterForms) {
  // 255 and 18446744073709551615 are the largest u8 and u64 values, so the limits of both types
  // must be read without loss. The negative age shows that ages are signed.
  auto read = read_similar_filter(json::parse(
      R"({"age_min":-2,"age_max":30,"ca_min":255,"value_max":18446744073709551615,"wage_max":null})"));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->age_min, -2);
  EXPECT_EQ(read->age_max, 30);
  EXPECT_EQ(read->ca_min, 255);
  EXPECT_EQ(read->value_max, 18446744073709551615ull);
  EXPECT_FALSE(read->wage_max);
  EXPECT_FALSE(read->cheaper_only);
  // Here wage_max is fifth and cheaper_only sixth. The latter is a plain flag that reads as false
  // when its key is missing, which is why null is refused for it.
  read = read_similar_filter(json::parse(R"([null, null, null, null, 10, true])"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->wage_max, 10u);
  EXPECT_TRUE(read->cheaper_only);
  EXPECT_TRUE(read_similar_filter(json::object()));
}

TEST(Filters, Refusals) {
  struct Case {
    bool radar;
    const char* input;
    const char* message;
  };
  // An integer outside the field's range is an "invalid value", while another kind of JSON value
  // is an "invalid type". The large numbers are one past the limit: 4294967296 for u32, 256 for
  // u8. Seven elements are one more than the six fields.
  const Case cases[] = {
      {true, R"("Ajax")", R"(invalid type: string "Ajax", expected struct RadarFilter)"},
      {true, R"(5)", "invalid type: integer `5`, expected struct RadarFilter"},
      {true, R"({"limit":-1})", "invalid value: integer `-1`, expected u32"},
      {true, R"({"limit":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {true, R"({"limit":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {true, R"({"since_snapshot":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {true, R"({"club":7})", "invalid type: integer `7`, expected a string"},
      {true, R"([1,2,3,4,5,6,7])", "invalid length 7, expected fewer elements in array"},
      {false, R"(true)", "invalid type: boolean `true`, expected struct SimilarFilter"},
      {false, R"({"cheaper_only":null})", "invalid type: null, expected a boolean"},
      {false, R"({"age_min":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {false, R"({"age_max":20.5})", "invalid type: floating point `20.5`, expected i32"},
      {false, R"({"ca_min":256})", "invalid value: integer `256`, expected u8"},
      {false, R"({"wage_max":"1"})", R"(invalid type: string "1", expected u64)"},
      {false, R"([null,null,null,null,null,null,null])",
       "invalid length 7, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    const json value = json::parse(c.input);
    // Each row must be refused, because the error is taken without first testing for success. It
    // is copied since the result holding it is a temporary that ends with this statement.
    const Error error =
        c.radar ? read_radar_filter(value).error() : read_similar_filter(value).error();
    EXPECT_EQ(error.text(), c.message) << c.input;
  }
}

}  // namespace
}  // namespace fm_core
