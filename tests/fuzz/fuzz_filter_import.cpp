// fuzz_filter_import.cpp — feeds arbitrary bytes to the reader of an exported saved filter and
// saves every accepted one into a scratch journal.db, so the name trimming, the payload's compact
// text and the statements see hostile input. Any crash or sanitizer report is a finding.
// Run: build/fuzz/fuzz_filter_import -max_total_time=30 tests/fuzz/seeds_filter_import
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fm_core/search/saved_filters.hpp"

namespace {

fm_core::Journal* scratch_journal() {
  static fm_core::Journal* journal = [] () -> fm_core::Journal* {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "fuzz_filter_import.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return nullptr;
    auto opened = fm_core::open_journal(std::filesystem::path(pattern) / "journal.db");
    if (!opened) return nullptr;
    return new fm_core::Journal(std::move(*opened));  // kept for the whole run
  }();
  return journal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = fm_core::parse_filter_import(text);
  if (!parsed) {
    const std::string& code = parsed.error().code;
    if (code != "invalid_json" && code != "unsupported_version") __builtin_trap();
    return 0;
  }
  fm_core::Journal* journal = scratch_journal();
  if (journal == nullptr) __builtin_trap();
  const auto saved = fm_core::import_filter(*journal, text, /*overwrite=*/true);
  if (saved) {
    const auto loaded = fm_core::load_filter(*journal, saved->name);
    if (!loaded || loaded->payload != parsed->payload) __builtin_trap();
  }
  return 0;
}
