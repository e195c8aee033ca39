// The reader of the search argument `q`: accepted forms, null rules, and the exact refusal texts
// that reach the front end inside the dispatcher's invalid-args message.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_core/search/query.hpp"

namespace fm_core {
namespace {

using nlohmann::json;

// A refusal is recorded as a test failure and a default Query is returned, so the caller's
// remaining checks still run. error() is read only when there is no value.
Query parse_ok(const std::string& text) {
  auto q = parse_query_text(text);
  EXPECT_TRUE(q.has_value()) << text << " -> " << (q ? "" : q.error().text());
  return q ? *q : Query{};
}

struct Refusal {
  const char* input;
  const char* message;
};

// The texts are compared whole, so a change of wording breaks this test. "invalid type" stands for
// a value of the wrong kind and "invalid value" for an integer outside the range: 300 is an
// integer but too large for u8, whereas 12.0 is refused as a floating point number although it is
// whole.
TEST(QueryReader, RefusalsNameTheFirstBadValueInKeyOrder) {
  // The JSON library keeps object keys sorted, so the order in the input text does not decide
  // which error is reported. With "min_ca": -1 written before "max_ca": 300, the refusal quotes
  // 300, because "max_ca" sorts first.
  const Refusal cases[] = {
      {"null", "invalid type: null, expected struct Query"},
      {"true", "invalid type: boolean `true`, expected struct Query"},
      {"7", "invalid type: integer `7`, expected struct Query"},
      {R"("q")", R"(invalid type: string "q", expected struct Query)"},
      {R"({"desc": null})", "invalid type: null, expected a boolean"},
      {R"({"free_agents_only": null})", "invalid type: null, expected a boolean"},
      {R"({"offset": null})", "invalid type: null, expected usize"},
      {R"({"offset": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"limit": 1.5})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"min_ca": 300})", "invalid value: integer `300`, expected u8"},
      {R"({"min_ca": 12.0})", "invalid type: floating point `12.0`, expected u8"},
      {R"({"limit": 1e23})", "invalid type: floating point `1e23`, expected usize"},
      {R"({"limit": 1e-7})", "invalid type: floating point `1e-7`, expected usize"},
      {R"({"limit": -2.5e300})", "invalid type: floating point `-2.5e300`, expected usize"},
      {R"({"max_age": 3000000000})", "invalid value: integer `3000000000`, expected i32"},
      {R"({"min_age": -2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"wage_min": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"fee_max": "5"})", R"(invalid type: string "5", expected u64)"},
      {R"({"text": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"team": ["a"]})", "invalid type: sequence, expected a string"},
      {R"({"sort_by": {}})", "invalid type: map, expected a string"},
      // "desc" < "offset": the refusal names desc, quoting its text.
      {R"({"offset": "1", "desc": "yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"min_ca": -1, "max_ca": 300})", "invalid value: integer `300`, expected u8"},
      {R"({"text": "a\"b\\c", "desc": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"desc": "a\"b"})", R"(invalid type: string "a\"b", expected a boolean)"},
      {R"({"attrs": {}})", "invalid type: map, expected a sequence"},
      {R"({"attrs": [5]})", "invalid type: integer `5`, expected struct AttrFilter"},
      {R"({"attrs": [{"min": 3}]})", "missing field `name`"},
      {R"({"attrs": [{"name": null}]})", "invalid type: null, expected a string"},
      {R"({"attrs": [{"name": "pace", "min": 256}]})", "invalid value: integer `256`, expected u8"},
      {R"({"attrs": [["pace", 12]]})", "invalid length 2, expected struct AttrFilter with 3 elements"},
      {R"({"attrs": [[]]})", "invalid length 0, expected struct AttrFilter with 3 elements"},
      {R"({"attrs": [["pace", 1, 2, 3]]})", "invalid length 4, expected fewer elements in array"},
      {R"({"attrs": [[12, 1, 2]]})", "invalid type: integer `12`, expected a string"},
      {R"({"attrs": [{"name": "pace"}, {"max": 1}]})", "missing field `name`"},
      {R"({"position_min": [{"code": "ST"}]})", "missing field `min`"},
      {R"({"position_min": [{"min": 10}]})", "missing field `code`"},
      {R"({"position_min": [{}]})", "missing field `code`"},
      {R"({"position_min": [{"code": "ST", "min": null}]})", "invalid type: null, expected u8"},
      {R"({"position_min": [["ST"]]})", "invalid length 1, expected struct PositionMin with 2 elements"},
      {R"({"position_min": [["ST", 10, 1]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"position_min": ["ST"]})", R"(invalid type: string "ST", expected struct PositionMin)"},
  };
  for (const Refusal& c : cases) {
    const auto q = parse_query_text(c.input);
    // This has to stop the test, because the next line reads error(), which must not be called on
    // a result that holds a value. A wrong message, by contrast, lets the remaining cases run.
    ASSERT_FALSE(q.has_value()) << c.input;
    EXPECT_EQ(q.error().text(), c.message) << c.input;
  }
}

TEST(QueryReader, ObjectFormDefaultsNullsAndUnknownKeys) {
  EXPECT_EQ(parse_ok("{}"), Query{});
  // Null is "not set" for every key but desc, free_agents_only and offset.
  EXPECT_EQ(parse_ok(R"({"limit": null, "attrs": null, "position_min": null, "text": null,
                         "min_ca": null, "wage_max": null, "ref_date": null})"),
            Query{});
  // Keys are matched exactly; other keys are skipped without looking at their values.
  EXPECT_EQ(parse_ok(R"({"Text": 5, "foo": [1, {"x": null}], "DESC": "no"})"), Query{});

  // Entries of attrs and position_min may be objects or arrays, mixed within one list. The
  // minimums 7 and 255 are accepted because the reader checks only that they fit u8; which
  // thresholds count is left to the matching rules.
  const Query q = parse_ok(R"({"min_age": -5, "team": "", "desc": true, "offset": 18446744073709551615,
      "limit": 0, "attrs": [{"name": "pace"}, ["crossing", 12, null], {"name": "x", "max": 3, "zz": 1}],
      "position_min": [{"code": "ST", "min": 7}, ["GK", 255]], "wage_max": 18446744073709551615})");
  EXPECT_EQ(q.min_age, -5);
  EXPECT_EQ(q.team, "");  // an empty text is a set value
  EXPECT_TRUE(q.desc);
  // The input is 2^64 - 1, so this equality needs a 64-bit size_t.
  EXPECT_EQ(q.offset, SIZE_MAX);
  // A limit of 0 is a set value and must stay distinct from an unset one, which selects the
  // default page size.
  EXPECT_EQ(q.limit, 0u);
  ASSERT_EQ(q.attrs.size(), 3u);
  // An omitted bound here and the null bound in the next entry both read as unset.
  EXPECT_EQ(q.attrs[0], (AttrFilter{"pace", std::nullopt, std::nullopt}));
  EXPECT_EQ(q.attrs[1], (AttrFilter{"crossing", 12, std::nullopt}));
  EXPECT_EQ(q.attrs[2], (AttrFilter{"x", std::nullopt, 3}));
  ASSERT_EQ(q.position_min.size(), 2u);
  EXPECT_EQ(q.position_min[0], (PositionMin{"ST", 7}));
  EXPECT_EQ(q.position_min[1], (PositionMin{"GK", 255}));
  EXPECT_EQ(q.wage_max, UINT64_MAX);
}

// The array form has no keys, so meaning rests on position alone. Both texts carry the same 26
// values, and the numbers from 1 to 10 are all different, so two swapped numeric fields would show
// up in the comparison.
TEST(QueryReader, ArrayFormMatchesObjectFormAndCountsMissingPositions) {
  const std::string full = R"(["ann", 18, 30, "2026-07-01", [{"name": "pace", "min": 10}], "ca", true,
      5, 20, "ars", false, [{"code": "ST", "min": 15}], "any", 1, 2, 3, 4, "2027-01-01",
      "2028-01-01", 5, 6, "has", 7, 8, 9, 10])";
  const std::string object = R"({"text": "ann", "min_age": 18, "max_age": 30, "ref_date": "2026-07-01",
      "attrs": [{"name": "pace", "min": 10}], "sort_by": "ca", "desc": true, "offset": 5, "limit": 20,
      "team": "ars", "free_agents_only": false, "position_min": [{"code": "ST", "min": 15}],
      "position_mode": "any", "min_ca": 1, "max_ca": 2, "min_pa": 3, "max_pa": 4,
      "end_from": "2027-01-01", "end_to": "2028-01-01", "wage_min": 5, "wage_max": 6,
      "release": "has", "fee_min": 7, "fee_max": 8, "est_value_min": 9, "est_value_max": 10})";
  EXPECT_EQ(parse_ok(full), parse_ok(object));

  // A short array: positions 3, 4, 6, 7, 10 and 11 have defaults, so the length named is the
  // first position without one.
  const json values = json::parse(full);
  // The subscript is the number of elements given. With 3 elements, positions 3 and 4 take their
  // defaults and position 5 is the first that cannot, so the length named is 5; with 10, positions
  // 10 and 11 are skipped and it is 12. A new or moved key changes this table and the count in the
  // messages.
  const std::size_t expected_length[26] = {0, 1, 2, 5, 5, 5, 8, 8, 8, 9, 12, 12, 12,
                                           13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
  for (std::size_t n = 0; n < 26; ++n) {
    // The explicit array matters for n = 0: a default json value is null and would be refused for
    // its type instead of its length.
    json shorter = json::array();
    for (std::size_t k = 0; k < n; ++k) shorter.push_back(values[k]);
    const auto q = parse_query(shorter);
    ASSERT_FALSE(q.has_value()) << n;
    EXPECT_EQ(q.error().text(), "invalid length " + std::to_string(expected_length[n]) +
                                    ", expected struct Query with 26 elements");
  }
  // The extra element is null, which shows that a surplus position is refused by count even when
  // it carries no value.
  json longer = values;
  longer.push_back(nullptr);
  EXPECT_EQ(parse_query(longer).error().text(), "invalid length 27, expected fewer elements in array");
  json bad = values;
  bad[6] = nullptr;  // desc refuses null in the array form too
  EXPECT_EQ(parse_query(bad).error().text(), "invalid type: null, expected a boolean");
}

TEST(QueryReader, DeepNestingIsRefusedNotCrashed) {
  // Yields depth arrays one inside the other; nested(2) is "[[]]".
  auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // q sits inside the call's argument object: 127 levels of its own are the most it may hold.
  EXPECT_TRUE(parse_query_text(R"({"zz": )" + nested(126) + "}").has_value());
  // The enclosing object is a level too, so nested(126) makes 127 levels and passes, while
  // nested(127) makes 128. That text can still be read, and the refusal comes afterwards, so its
  // message has no line or column. With nested(128) the prefix takes 7 columns, which puts the
  // bracket opening level 129 at 7 + 128 = 135.
  EXPECT_EQ(parse_query_text(R"({"zz": )" + nested(127) + "}").error().text(),
            "recursion limit exceeded");
  // 129 levels in the text itself: refused while reading, at the bracket that opens level 129.
  EXPECT_EQ(parse_query_text(R"({"zz": )" + nested(128) + "}").error().text(),
            "recursion limit exceeded at line 1 column 135");

  // A million brackets: refused while reading, quickly, with no deep value built.
  const auto huge = read_json_text(std::string(1'000'000, '['));
  // No object surrounds these brackets, so level 129 opens at column 129.
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().text(), "recursion limit exceeded at line 1 column 129");
  // Brackets inside strings do not count; malformed text gives the JSON library's message.
  EXPECT_TRUE(read_json_text("\"" + std::string(500, '[') + "\"").has_value());
  const auto broken = read_json_text("{\"a\": [1, }");
  ASSERT_FALSE(broken.has_value());
  // Only a fragment is checked, since the rest of the wording belongs to the JSON library and may
  // change with it.
  EXPECT_NE(broken.error().text().find("parse error"), std::string::npos);
  // A syntax error before the limit is reported as such.
  EXPECT_NE(read_json_text("[[x" + std::string(300, '[')).error().text().find("parse error"),
            std::string::npos);
}

}  // namespace
}  // namespace fm_core
