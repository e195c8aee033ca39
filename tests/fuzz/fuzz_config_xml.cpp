// fuzz_config_xml.cpp — feeds arbitrary bytes to the "config.xml" scanner, once whole and once
// split at a point the input chooses, and checks that both give the same records and faults;
// also reads the bytes as one tag's attribute text. Any crash, sanitizer report or difference
// is a finding.
// Run: build-fuzz/fuzz/fuzz_config_xml -max_total_time=60 tests/fuzz/seeds_config_xml
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fm_core/graphics/config_xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fm_core::graphics::ConfigXmlScanner;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fm_core::graphics::ConfigXmlResult whole = fm_core::graphics::scan_config_xml(bytes);

  const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
  ConfigXmlScanner scanner;
  scanner.feed(bytes.substr(0, split));
  scanner.feed(bytes.substr(split));
  const fm_core::graphics::ConfigXmlResult parts = scanner.finish();

  if (whole.faults != parts.faults || whole.accepted != parts.accepted ||
      whole.records.size() != parts.records.size() || whole.carried_both != parts.carried_both ||
      whole.all_canonical != parts.all_canonical)
    std::abort();
  for (std::size_t i = 0; i < whole.records.size(); ++i)
    if (whole.records[i].id != parts.records[i].id ||
        whole.records[i].file_name != parts.records[i].file_name)
      std::abort();
  (void)fm_core::graphics::xml_attribute_value(bytes, "to");
  return 0;
}
