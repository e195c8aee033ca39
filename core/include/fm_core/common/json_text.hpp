// json_text.hpp — reading a JSON text from outside (command arguments, saved filters, edit packs)
// with a cap on nesting.
#pragma once

#include <cstddef>
#include <string_view>


#include <nlohmann/json.hpp>

#include "fm_core/common/json_repeats.hpp"
#include "fm_core/common/lib.hpp"

namespace fm_core {

// Deepest nesting of arrays and objects accepted in a JSON text (the outermost level counts 1).
inline constexpr std::size_t kMaxJsonDepth = 128;

// Reads a JSON text, refusing nesting deeper than `max_depth` while reading, so no later step
// (copying, writing, comparing a value) can run out of stack on it. Malformed text gives the JSON
// library's parse error text; too deep a text gives "recursion limit exceeded at line {} column
// {}"; a raw NUL byte anywhere in the text gives "a NUL byte is not JSON text, at line {} column
// {}" (the escape \u0000 in a string reads). Never throws.
Result<nlohmann::json> read_json_text(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// A value read from text, with the keys its objects gave more than once (the value keeps the
// last of each).
struct JsonTextValue {
  nlohmann::json value;
  RepeatedKeys repeated;
};

// The same as read_json_text, noting every repeated key with the place of its object. For the
// arguments of command calls, whose record readers refuse a field given twice.
Result<JsonTextValue> read_json_text_noting_repeats(std::string_view text,
                                                    std::size_t max_depth = kMaxJsonDepth);

}  // namespace fm_core
