// edit_json_test.cpp — the readers of staged edits and options: what they accept and their
// exact refusal texts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fm_core/editing/edit_json.hpp"

namespace {

using nlohmann::json;

// Each case pairs a JSON text with the whole refusal text, compared for equality, so rewording a
// message in the reader fails here. The texts are well-formed JSON: json::parse throws on
// malformed input, so a refusal seen here comes from the reader behind it.
TEST(EditReaders, RefusalTexts) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Several cases sit just past a limit: display 256 is one above the largest u8, 255, and nine
  // array elements are one above the eight fields. 150.0 is refused although it is a whole number,
  // because the reader goes by the JSON type and not by the amount.
  const std::vector<Case> edits = {
      {R"({"a":1})", "invalid type: map, expected a sequence"},
      {R"([5])", "invalid type: integer `5`, expected struct Edit"},
      {R"([{}])", "missing field `first_name`"},
      {R"([{"first_name":"A","birth":"x"}])", "missing field `last_name`"},
      {R"([{"first_name":null,"last_name":"B","birth":"x"}])", "invalid type: null, expected a string"},
      {R"([["A","B"]])", "invalid length 2, expected struct Edit with 8 elements"},
      {R"([["A","B","C","d",1,"attr",null,null,9]])", "invalid length 9, expected fewer elements in array"},
      {R"([{"first_name":"A","last_name":"B","birth":"C","display":256}])", "invalid value: integer `256`, expected u8"},
      {R"([{"first_name":"A","last_name":"B","birth":"C","kind":"CA"}])", "unknown variant `CA`, expected one of `attr`, `ca`, `pa`, `personality`"},
      {R"([{"first_name":"A","last_name":"B","birth":"C","kind":{}}])", "invalid value: map, expected map with a single key"},
      {R"([{"first_name":"A","last_name":"B","birth":"C","kind":5}])", "invalid type: integer `5`, expected string or map"},
      {R"([{"first_name":"A","last_name":"B","birth":"C","value":150.0}])", "invalid type: floating point `150.0`, expected i64"},
  };
  // The ASSERT must come before r.error(), since a reading that succeeded holds no error to
  // compare.
  for (const Case& c : edits) {
    auto r = fm_core::read_edits_json(json::parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.message) << c.text;
  }
  // A null is refused for auto_ca, whereas null in place of the whole options object is accepted,
  // as the next test shows.
  const std::vector<Case> options = {
      {R"({"auto_ca":null})", "invalid type: null, expected a boolean"},
      {R"(5)", "invalid type: integer `5`, expected struct Options"},
      {R"([true,[],1])", "invalid length 3, expected fewer elements in array"},
      {R"({"ca_override":[{"identity":["A","B","C"]}]})", "missing field `ca`"},
      {R"({"ca_override":[[["A","B","C"]]]})", "invalid length 1, expected struct CaOverride with 2 elements"},
      {R"({"ca_override":["x"]})", "invalid type: string \"x\", expected struct CaOverride"},
  };
  for (const Case& c : options) {
    auto r = fm_core::read_options_json(json::parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.message) << c.text;
  }
}

TEST(EditReaders, ObjectAndArrayFormsAndDefaults) {
  // One list mixes the three accepted shapes: an object with an unknown key, an array cut off
  // after its three required fields, and an object whose kind is a map with a single key.
  auto r = fm_core::read_edits_json(json::parse(
      R"([{"first_name":"A","last_name":"B","birth":"C","marker":1},["A","B","C"],
          {"first_name":"A","last_name":"B","birth":"C","kind":{"pa":null},"value":-3,
           "expected_old":null}])"));
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 3u);
  // Equality shows two things at once: the unknown marker key is ignored, and fields missing from
  // an array get the same defaults as fields missing from an object.
  EXPECT_EQ((*r)[0], (*r)[1]);
  EXPECT_EQ((*r)[0].kind, fm_core::EditKind::Attr);
  EXPECT_EQ((*r)[0].display, 0);
  EXPECT_EQ((*r)[2].kind, fm_core::EditKind::Pa);
  EXPECT_EQ((*r)[2].value, -3);
  // A null here means no expected byte was given, unlike a null first_name, which is refused.
  EXPECT_EQ((*r)[2].expected_old, std::nullopt);

  for (const char* text : {"null", "{}", "[]"}) {
    auto o = fm_core::read_options_json(json::parse(text));
    ASSERT_TRUE(o) << text;
    EXPECT_TRUE(o->auto_ca);
    EXPECT_TRUE(o->ca_override.empty());
  }
  // The override is given by position: the identity as three strings, then ca.
  auto o = fm_core::read_options_json(
      json::parse(R"({"auto_ca":false,"ca_override":[[["A","B","C"],150]]})"));
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->auto_ca);
  EXPECT_EQ(o->ca_override[0].ca, 150);
}

}  // namespace
