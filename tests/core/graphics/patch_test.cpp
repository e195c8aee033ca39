// The graphics Patch reader from text with its repeats noted, as the command layer reads
// `settings`: a key of the Patch given twice is refused, other repeats are passed over.
#include "fm_core/graphics/patch.hpp"

#include <gtest/gtest.h>

#include "fm_core/common/json_text.hpp"

namespace fm_core::graphics {
namespace {

TEST(GraphicsPatchReader, AKeyGivenTwiceIsRefused) {
  const struct {
    const char* text;
    const char* result;  // the error, or "enabled", "kept" for the enabled change read
  } cases[] = {
      {R"({"enabled":true,"enabled":false})", "duplicate field `enabled`"},
      {R"({"dir":null,"order":[],"dir":"/x"})", "duplicate field `dir`"},
      {R"({"order":["a"],"enabled":"yes","order":["b"]})", "duplicate field `order`"},
      {R"({"enabled":true,"x":1,"x":2})", "enabled"},
      {R"({"order":[{"a":1,"a":2}]})", "invalid type: map, expected a string"},
      {R"([null,true,["a"]])", "enabled"},
      {R"({})", "kept"},
  };
  for (const auto& c : cases) {
    auto text = read_json_text_noting_repeats(c.text);
    ASSERT_TRUE(text) << c.text;
    auto patch = read_graphics_patch(text->value, text->repeated);
    const std::string result = !patch ? patch.error().text() : patch->enabled ? "enabled" : "kept";
    EXPECT_EQ(result, c.result) << c.text;
  }
}

}  // namespace
}  // namespace fm_core::graphics
