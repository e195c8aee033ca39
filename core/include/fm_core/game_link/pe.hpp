// pe.hpp — a small reader of 64-bit PE (PE32+) images: the headers, the section table, address
// mapping between file offsets and relative virtual addresses, and the product version in the
// version resource. Its input is untrusted (the game module file, or its header page read from game
// memory): every field is read bounds-checked in a width that cannot wrap, counts are capped, and a
// truncated or hostile image gives an error or none, never a read past the buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fm_core/common/lib.hpp"

namespace fm_core {

// One section header, the fields the readers use.
struct PeSection {
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_size = 0;     // SizeOfRawData
  std::uint32_t raw_pointer = 0;  // PointerToRawData
};

// The fields of the headers that the class lookup reads at their fixed places (no signature or
// magic checks): ImageBase and the section table.
struct PeLayout {
  std::uint64_t image_base = 0;
  std::vector<PeSection> sections;  // file order
};

// The validated headers of a PE32+ image (or of a 32-bit PE32 one, whose version resource reads the
// same way).
struct PeHeaders {
  bool pe32_plus = true;
  std::uint64_t image_base = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t size_of_headers = 0;
  std::uint32_t resource_rva = 0;  // data directory 2; 0 when absent
  std::uint32_t resource_size = 0;
  std::vector<PeSection> sections;
};

inline constexpr std::size_t kMaxPeSections = 96;

// e_lfanew, the section count, the optional-header size, ImageBase and the section table, read at
// their fixed offsets. Error "truncated PE headers" when any of them lies outside `file`.
Result<PeLayout> read_pe_layout(Bytes image);

// The headers of an image: "MZ", "PE\0\0", optional-header magic 0x20B (or 0x10B), at most
// kMaxPeSections sections, the section table inside the buffer. Works on a header page alone.
Result<PeHeaders> parse_pe_headers(Bytes image);

// The first section in table order whose raw range holds `offset` gives
// offset - raw_pointer + virtual_address (32-bit arithmetic, as the format defines it); none when
// no section holds it.
std::optional<std::uint32_t> file_offset_to_rva(std::span<const PeSection> sections,
                                                std::uint64_t offset);
// The file offset of `rva` when `length` bytes from it lie in one section's raw data; else none.
std::optional<std::uint64_t> rva_to_file_offset(std::span<const PeSection> sections,
                                                std::uint32_t rva, std::uint32_t length = 1);

// The product version of the image's version resource: the first translation of
// "\VarFileInfo\Translation" names the string table "\StringFileInfo\llllcccc", whose
// "ProductVersion" is decoded (UTF-16LE; an unpaired surrogate becomes U+FFFD) and trimmed of
// white space. None when any part is missing, malformed or blank.
std::optional<std::string> pe_product_version(Bytes image);

// `pe_product_version` of a file on disk; none when it cannot be read.
std::optional<std::string> file_product_version(const std::string& path);

}  // namespace fm_core
