// pe_image.hpp — writes a small but genuine 64-bit Windows DLL image (PE32+) in memory: DOS and NT
// headers, the sections .text, .rdata, .data, (with a version) .rsrc and (when relocatable) .reloc,
// the MSVC x64 run-time type information of a list of classes with their virtual tables, and an
// RT_VERSION resource.
//
// The simulator writes the result to disk as game_plugin.dll and maps it into its own address
// space (module_map.hpp); tests build images of their own to exercise readers of these formats.
// The layout follows what MSVC emits: type descriptors in .data, complete object locators, class
// hierarchy descriptors, base class arrays and base class descriptors in .rdata, and each virtual
// table in .rdata preceded by one slot holding the absolute address of its locator.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fmsim {

// One polymorphic class of the image.
struct ClassSpec {
  std::string name;                       // e.g. "ACTUAL_PLAYER@db" (decorated as ".?AV<name>@@")
  std::optional<std::string> base;        // single base class; added to the image when not listed
  bool rtti = true;                       // false: a virtual table without locator slot or RTTI
  std::uint32_t slots = 4;                // virtual functions, 1..64
  std::optional<std::uint32_t> vtable_rva;  // fixed place of the table (must lie in .rdata)
};

struct ImageSpec {
  std::uint64_t image_base = 0x390000000ULL;  // preferred load address written in the file
  std::vector<ClassSpec> classes;
  std::optional<std::string> product_version;  // none: no version resource (and no .rsrc)
  std::optional<std::uint32_t> rdata_rva;      // page-aligned start of .rdata; default: after .text
  std::uint32_t min_size_of_image = 0;         // .data grows (uninitialised) to reach this RVA
  std::string file_description = "Game plugin";
  // A .reloc section listing every absolute address, so a loader can move the image.
  bool relocatable = false;
  // Extra bytes placed at the start of .data (initialised data of no meaning to anyone).
  std::vector<std::uint8_t> data_payload;
};

struct SectionInfo {
  std::string name;
  std::uint32_t rva = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_offset = 0;     // PointerToRawData
  std::uint32_t raw_size = 0;       // SizeOfRawData
  std::uint32_t characteristics = 0;
};

// RTTI records of one class, as RVAs (0 when the class has no RTTI).
struct ClassRvas {
  std::uint32_t vtable = 0;  // first virtual function slot
  std::uint32_t type_descriptor = 0;
  std::uint32_t locator = 0;
  std::uint32_t hierarchy = 0;
};

struct BuiltImage {
  std::vector<std::uint8_t> file;  // the whole DLL file
  std::uint64_t image_base = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t size_of_headers = 0;
  std::vector<SectionInfo> sections;        // in table order
  std::map<std::string, ClassRvas> classes;  // by class name
  // RVAs of the 8-byte absolute addresses the image holds; a loader that maps the image at
  // another base adds (base - image_base) to each.
  std::vector<std::uint32_t> absolute_pointers;
};

inline constexpr std::uint32_t kPageSize = 0x1000;
inline constexpr std::uint32_t kFileAlignment = 0x200;
inline constexpr std::uint32_t kSectionCode = 0x60000020;       // code, execute, read
inline constexpr std::uint32_t kSectionReadOnly = 0x40000040;   // initialised data, read
inline constexpr std::uint32_t kSectionReadWrite = 0xC0000040;  // initialised data, read, write
inline constexpr std::uint32_t kSectionRelocations = 0x42000040;  // initialised data, discardable, read

// Builds the image. Throws std::invalid_argument for a spec that cannot be laid out (a fixed
// table outside .rdata or overlapping other records, an unknown base class, a cycle).
BuiltImage build_image(const ImageSpec& spec);

// Numeric version parts of a version text: "27.0.1+2494687" gives {27, 0, 1, 2494687 & 0xFFFF};
// missing parts are 0. Used for VS_FIXEDFILEINFO.
std::vector<std::uint16_t> version_parts(const std::string& text);

}  // namespace fmsim
