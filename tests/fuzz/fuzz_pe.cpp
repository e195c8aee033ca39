// fuzz_pe.cpp — feeds arbitrary bytes as a game module file to the PE reader, the version
// resource reader and the class lookup through the run-time type information. Every answer must
// be a value or an error; any crash or sanitizer report is a finding.
// Run: build-fuzz/fuzz/fuzz_pe -max_total_time=60 tests/fuzz/seeds_pe
#include <cstddef>
#include <cstdint>
#include <span>

#include "fm_core/game_link/pe.hpp"
#include "fm_core/game_link/rtti.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fm_core::Bytes image(reinterpret_cast<const std::byte*>(data), size);
  (void)fm_core::parse_pe_headers(image);
  (void)fm_core::read_pe_layout(image);
  (void)fm_core::pe_product_version(image);
  for (const char* name : {"ACTUAL_PLAYER@db", "FULL_CONTRACT@db"})
    (void)fm_core::vtable_rva_in_image(image, name);
  return 0;
}
