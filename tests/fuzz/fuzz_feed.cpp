// fuzz_feed.cpp — feeds arbitrary bytes to the reader of the update feed "latest.json", which
// comes from the network. Any crash, sanitizer report or broken invariant is a finding.
// Run: build-fuzz/fuzz/fuzz_feed -max_total_time=60 tests/fuzz/seeds_feed
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto release = app_lib::updater::parse_feed(text, app_lib::updater::kFeedPlatform);
  if (!release) {
    if (release.error().text().rfind("feed", 0) != 0) __builtin_trap();
    return 0;
  }
  if (release->version.empty() || release->url.rfind("https://", 0) != 0) __builtin_trap();
  return 0;
}
