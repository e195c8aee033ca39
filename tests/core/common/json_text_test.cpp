// Reading a JSON text from outside: the value built is the one the JSON library builds (the last
// value of a repeated key kept), malformed text gives the library's own message, nesting past the
// cap is refused by both readers, and a very long array of objects is read in one pass over the
// text (a reader that walked the array again at each object's end would not finish it).
#include "fm_core/common/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fm_core {
namespace {

using nlohmann::json;

std::string library_error(const std::string& text) {
  try {
    return "parsed: " + json::parse(text).dump();
  } catch (const json::exception& e) {
    return e.what();
  }
}

TEST(JsonText, BuildsTheLibrarysValueAndPassesOnItsMessages) {
  for (const std::string text : {
           R"({"a":[1,-2,18446744073709551615,-9223372036854775808,0.5,1e300,true,false,null],)"
           R"( "b\u0061":"\u00e7\n\"x\"","c":{},"d":[],"e":[[{}],{"f":[[]]}]})",
           R"({"k":{"x":[1,2]},"k":3,"m":4,"m":{"y":[{}]}, "n":[{"p":1,"p":[2]}]})",
           R"("just a string")", "-0", "[]", "  {}  "}) {
    const auto read = read_json_text(text);
    ASSERT_TRUE(read) << text << ": " << read.error().text();
    EXPECT_EQ(*read, json::parse(text)) << text;
    EXPECT_EQ(read->dump(), json::parse(text).dump()) << text;
  }
  for (const std::string text : {"", "{", "[1,]", R"({"a" 1})", "[1] 2", R"("\x")",
                                 "\"\xFF\"", "1e999", "[01]", R"({"a":1,})", "nul"}) {
    const auto read = read_json_text(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().text(), library_error(text)) << text;
    EXPECT_EQ(read_json_text_noting_repeats(text).error().text(), library_error(text)) << text;
  }
}

// `depth` levels of objects, or of objects and arrays in turn, around the number 1; with the
// column of the bracket that opens the first level past the cap.
struct Nested {
  std::string text;
  std::size_t past_cap_column = 0;
};
Nested nested(std::size_t depth, bool arrays_between) {
  Nested out;
  std::string closers;
  for (std::size_t i = 0; i < depth; ++i) {
    const bool array = arrays_between && i % 2 == 1;
    if (i == kMaxJsonDepth) out.past_cap_column = out.text.size() + 1;
    out.text += array ? "[" : R"({"a":)";
    closers.insert(0, array ? "]" : "}");
  }
  out.text += "1" + closers;
  return out;
}

TEST(JsonText, BothReadersRefuseNestingPastTheCap) {
  for (const bool arrays_between : {false, true}) {
    const std::string at_cap = nested(kMaxJsonDepth, arrays_between).text;
    EXPECT_TRUE(read_json_text(at_cap)) << at_cap;
    EXPECT_TRUE(read_json_text_noting_repeats(at_cap)) << at_cap;
    const Nested past = nested(kMaxJsonDepth + 1, arrays_between);
    const std::string refused =
        "recursion limit exceeded at line 1 column " + std::to_string(past.past_cap_column);
    EXPECT_EQ(read_json_text(past.text).error().text(), refused);
    EXPECT_EQ(read_json_text_noting_repeats(past.text).error().text(), refused);
    EXPECT_TRUE(read_json_text(past.text, kMaxJsonDepth + 1));
  }
}

// The library's lexer ends the input at a NUL byte; JSON text never holds one raw, so a text
// with a NUL anywhere, after a complete value included, is refused by both readers.
TEST(JsonText, ARawNulByteIsNoEndOfTextButRefused) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    std::string place;
  } cases[] = {
      {"{\"q\":{}}\0 not JSON [[["s, "line 1 column 9"},
      {"{\"q\":{}}\0"s, "line 1 column 9"},
      {"[1,\n\0 2]"s, "line 2 column 1"},
      {"{\"q\":\"a\0b\"}"s, "line 1 column 8"},
      {"\0{}"s, "line 1 column 1"},
  };
  for (const auto& c : cases) {
    const std::string refused = "a NUL byte is not JSON text, at " + c.place;
    const auto read = read_json_text(c.text);
    ASSERT_FALSE(read) << c.place;
    EXPECT_EQ(read.error().text(), refused);
    EXPECT_EQ(read_json_text_noting_repeats(c.text).error().text(), refused);
  }
  const auto escaped = read_json_text(R"({"q":"a\u0000b"})");
  ASSERT_TRUE(escaped) << escaped.error().text();
  EXPECT_EQ(escaped->at("q").get<std::string>(), "a\0b"s);
}

TEST(JsonText, AVeryLongArrayOfObjectsIsReadWhole) {
  // Read in a second or two; a reader that walks the array again at each object's end would take
  // tens of minutes here, far past the test's time limit.
  constexpr std::size_t kObjects = 2'000'000;
  std::string text = R"({"rows":[)";
  text.reserve(3 * kObjects + 40);
  for (std::size_t i = 0; i < kObjects; ++i) text += i == 0 ? "{}" : ",{}";
  text += R"(,{"x":1,"\u0078":2}]})";  // one more, repeating its key in another spelling

  const auto noted = read_json_text_noting_repeats(text);
  ASSERT_TRUE(noted) << noted.error().text();
  EXPECT_EQ(noted->value.at("rows").size(), kObjects + 1);
  const json& last = noted->value.at("rows").back();
  EXPECT_EQ(last, json({{"x", 2}}));
  const std::string_view x[] = {"x"};
  EXPECT_EQ(noted->repeated.member("rows").element(kObjects).first_among(x), "x");
  EXPECT_EQ(noted->repeated.member("rows").element(kObjects - 1).first_among(x), std::nullopt);
}

}  // namespace
}  // namespace fm_core
