// Keys given twice in a JSON text: the parse keeps the last value and notes each repeat with the
// place of its object, found again by stepping down members and elements; the Identity reader
// refuses its own fields given twice and passes over other repeats.
#include "fm_core/common/json_repeats.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "fm_core/common/identity_json.hpp"
#include "fm_core/common/json_text.hpp"

namespace fm_core {
namespace {

using nlohmann::json;

JsonTextValue read(std::string_view text) {
  auto value = read_json_text_noting_repeats(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : JsonTextValue{};
}

std::optional<std::string> first(const RepeatedKeys& at, std::vector<std::string_view> fields) {
  return at.first_among(fields);
}

TEST(JsonRepeats, EachRepeatIsFoundAtThePlaceOfItsObject) {
  const auto [value, repeats] = read(
      R"({"b":0,"a":1,"a":2,"b":3,)"
      R"( "l":[{"x":1},{"x":1,"y":[{"k":0,"k":1}],"x":2}],)"
      R"( "o":{"p":{"q":1,"q":2},"r":[[{"s":1,"s":2}]]}})");
  EXPECT_EQ(value["a"], 2);  // the last value is kept
  EXPECT_EQ(value, *read_json_text(R"({"b":3,"a":2,"l":[{"x":1},{"x":2,"y":[{"k":1}]}],)"
                                   R"("o":{"p":{"q":2},"r":[[{"s":2}]]}})"));
  EXPECT_EQ(first(repeats, {"b", "a"}), "a");  // in the order the text repeated them
  EXPECT_EQ(first(repeats, {"b"}), "b");
  EXPECT_EQ(first(repeats, {"l", "o", "x"}), std::nullopt);
  const RepeatedKeys list = repeats.member("l");
  EXPECT_EQ(first(list.element(0), {"x"}), std::nullopt);
  EXPECT_EQ(first(list.element(1), {"x", "y"}), "x");
  EXPECT_EQ(first(list.element(1).member("y").element(0), {"k"}), "k");
  EXPECT_TRUE(list.element(2).empty());
  EXPECT_EQ(first(repeats.member("o"), {"p", "q"}), std::nullopt);
  EXPECT_EQ(first(repeats.member("o").member("p"), {"q"}), "q");
  EXPECT_EQ(first(repeats.member("o").member("r").element(0).element(0), {"s"}), "s");
  EXPECT_TRUE(repeats.member("a").empty());
  EXPECT_TRUE(RepeatedKeys().member("l").element(1).empty());
}

TEST(JsonRepeats, ElementPositionsAreMatchedWhole) {
  std::string text = "[";
  for (int i = 0; i < 12; ++i) text += i == 9 ? R"({"n":1,"n":2},)" : i == 10 ? R"({"m":1,"m":2},)" : "{},";
  text.back() = ']';
  const RepeatedKeys repeats = read(text).repeated;
  for (std::size_t i = 0; i < 12; ++i) {
    const auto found = first(repeats.element(i), {"n", "m"});
    EXPECT_EQ(found, i == 9 ? std::optional<std::string>("n")
                            : i == 10 ? std::optional<std::string>("m") : std::nullopt) << i;
  }
  EXPECT_TRUE(read(R"({"a":{"x":1},"b":[1,{"x":2}]})").repeated.empty());
}

TEST(JsonRepeats, IdentityReaderRefusesItsFieldsGivenTwice) {
  const std::string ada = R"("first_name":"Ada","last_name":"L","birth":"2000-01-01")";
  const struct {
    std::string text;
    std::string expected;  // the error, or "ok"
  } cases[] = {
      {"{" + ada + "}", "ok"},
      {"{" + ada + R"(,"first_name":"B"})", "duplicate field `first_name`"},
      {R"({"birth":"x",)" + ada + "}", "duplicate field `birth`"},
      {R"({"last_name":"x","first_name":"y",)" + ada + "}", "duplicate field `first_name`"},
      // Checked before the values: a repeat wins over a later fault of type or presence.
      {R"({"first_name":1,"first_name":"A"})", "duplicate field `first_name`"},
      {R"({"extra":1,"extra":2,)" + ada + "}", "ok"},
      {R"({"first_name":"A","first_name":"B"})", "duplicate field `first_name`"},
      // Keys are compared unescaped: the same key in another spelling is a repeat.
      {"{" + ada + R"(,"bir\u0074h":"2001-01-01"})", "duplicate field `birth`"},
      {R"({"\u0066irst_name":"A","first\u005Fname":"B"})", "duplicate field `first_name`"},
      {R"(["Ada","L","2000-01-01"])", "ok"},
  };
  for (const auto& c : cases) {
    const JsonTextValue read_value = read(c.text);
    const auto identity = read_identity_json(read_value.value, read_value.repeated);
    EXPECT_EQ(identity ? "ok" : identity.error().text(), c.expected) << c.text;
  }
  // Without the record (a value built in code) the last value stands.
  const JsonTextValue twice = read("{" + ada + R"(,"first_name":"B"})");
  EXPECT_EQ(read_identity_json(twice.value)->first_name, "B");
}

}  // namespace
}  // namespace fm_core
