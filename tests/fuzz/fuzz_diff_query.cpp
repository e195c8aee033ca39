// fuzz_diff_query.cpp — feeds arbitrary bytes, as the JSON text of a command call, to the parse
// that notes repeated keys and to the reader of the snapshot comparison's filter (the `q`
// argument of snapshot_diff and snapshot_diff_export), with and without the repeats. Any crash,
// sanitizer report or broken invariant is a finding.
// Run: build-fuzz/fuzz/fuzz_diff_query -max_total_time=60 tests/fuzz/seeds_diff_query
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fm_core/common/json_text.hpp"
#include "fm_core/storage/diff_query.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = fm_core::read_json_text_noting_repeats(text);
  auto plain = fm_core::read_json_text(text);
  // Noting repeats never changes what is read.
  if (read.has_value() != plain.has_value()) __builtin_trap();
  if (!read) return 0;
  if (read->value != *plain) __builtin_trap();
  const auto with_repeats = fm_core::read_diff_query(read->value, read->repeated);
  const auto without = fm_core::read_diff_query(read->value);
  // Refusing repeats only ever refuses more.
  if (with_repeats && !without) __builtin_trap();
  if (read->repeated.empty() && with_repeats.has_value() != without.has_value()) __builtin_trap();
  if (with_repeats && with_repeats->tab != without->tab) __builtin_trap();
  return 0;
}
