// lower_unicode.cpp — Unicode lower-casing for the search's text tests and text sorts, through ICU's
// full default case mapping on UTF-8 (the root locale, so results never depend on the machine's
// language settings).
#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include "fm_core/common/lower_unicode.hpp"

namespace fm_core {

void append_lower_unicode(std::string& out, std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
    out.append(text);
    return;
  }
  const std::size_t start = out.size();
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) out.replace(start, std::string::npos, text);
}

std::string lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_lower_unicode(out, text);
  return out;
}

}  // namespace fm_core
