// store_text.hpp — the two text rules that stored names share (snapshot names, saved filter
// names): trimming of Unicode white space at both ends and the length in code points.
#pragma once

#include <cstddef>
#include <string_view>

namespace fm_core {

// `text` without the characters of the Unicode White_Space property at both ends.
std::string_view trim_white_space(std::string_view text);

// The number of code points of UTF-8 `text`; an ill-formed sequence counts as one.
std::size_t code_point_count(std::string_view text);

}  // namespace fm_core
