// lower_unicode.hpp — Unicode lower-casing shared by the search, the club lists and the snapshot
// comparison's text filters.
#pragma once

#include <string>
#include <string_view>

namespace fm_core {

// Unicode full default lower-case mapping through ICU (root locale, so no Turkish dotless i;
// final sigma handled). Ill-formed UTF-8 bytes pass through unchanged. Trimming of Unicode white
// space is `trim_unicode_space` of utf8.hpp.
std::string lower_unicode(std::string_view text);

// Appends the Unicode lower-case form of `text` to `out` (the body of `lower_unicode`).
void append_lower_unicode(std::string& out, std::string_view text);

}  // namespace fm_core
