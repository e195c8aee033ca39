// pe_builder.hpp — builds small PE32+ images in tests: headers, sections with chosen contents,
// bytes after the last section, run-time type information records for a class and a version
// resource. Deliberately minimal and easy to break: tests overwrite any byte of the result to make
// truncated or hostile images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace test_pe {

struct Section {
  std::string name;
  std::uint32_t virtual_address = 0;
  std::vector<std::byte> data;  // raw data; its size is SizeOfRawData
};

class PeBuilder {
 public:
  static constexpr std::uint32_t kLfanew = 0x80;

  std::uint64_t image_base = 0x1'8000'0000ULL;
  std::uint32_t size_of_image = 0x10000;
  std::uint32_t resource_rva = 0;
  std::uint32_t resource_size = 0;
  std::vector<Section> sections;
  std::vector<std::byte> overlay;  // bytes after the last section's raw data

  // Adds a section of `size` zero bytes at `virtual_address`; returns its index.
  std::size_t add_section(std::string name, std::uint32_t virtual_address, std::size_t size);
  // The file offset where section `index`'s raw data will start.
  std::uint32_t raw_pointer(std::size_t index) const;
  // The size of the headers in the file: 0x400, more when the section table needs it.
  std::uint32_t headers_size() const;
  // The file offset where the overlay will start.
  std::uint32_t overlay_offset() const;

  std::vector<std::byte> build() const;
};

void put_u16(std::span<std::byte> buf, std::size_t at, std::uint16_t v);
void put_u32(std::span<std::byte> buf, std::size_t at, std::uint32_t v);
void put_u64(std::span<std::byte> buf, std::size_t at, std::uint64_t v);
void put_bytes(std::span<std::byte> buf, std::size_t at, std::string_view text);

// Where the records of one class were placed (RVAs).
struct RttiPlacement {
  std::uint32_t descriptor_rva = 0;
  std::uint32_t locator_rva = 0;
  std::uint32_t vtable_rva = 0;  // the first function slot, after the locator slot
};

// Writes a type descriptor for `class_name` at `descriptor_at` of section `data_section`, its
// complete object locator at `locator_at` and the locator slot + 2 function slots at `slot_at`
// (8-aligned for a findable table) of section `rdata_section`.
RttiPlacement add_rtti_class(PeBuilder& pe, std::size_t data_section, std::size_t descriptor_at,
                             std::size_t rdata_section, std::size_t locator_at,
                             std::size_t slot_at, std::string_view class_name);

struct VersionSpec {
  std::u16string product = u"27.0.1+2494687";
  std::uint16_t language = 0x0409;
  std::uint16_t code_page = 0x04B0;
  std::u16string table_key;               // empty: built from language and code page
  bool with_translation = true;
  std::optional<std::uint16_t> product_value_length;  // default: characters including the zero
};

// The bytes of a version-information block (VS_VERSIONINFO tree).
std::vector<std::byte> version_block(const VersionSpec& spec);

// A resource section at `section_rva` holding one version resource (type 16, name 1, language
// 0x409) whose data is `block`.
std::vector<std::byte> version_resource_section(std::uint32_t section_rva,
                                                std::span<const std::byte> block);

// An image with a .rsrc section holding the version resource of `spec`.
std::vector<std::byte> image_with_version(const VersionSpec& spec);

// Writes `bytes` to a new file in the test's temporary folder; returns its path.
std::string write_temp_file(std::string_view name, std::span<const std::byte> bytes);

}  // namespace test_pe
