// pe_test.cpp — the PE32+ reader: header boundaries, address mapping, the product version of the
// version resource, and images broken on purpose (every prefix, every byte overwritten).
#include "fm_core/game_link/pe.hpp"

#include <gtest/gtest.h>

#include "support/pe_builder.hpp"

namespace {

using fm_core::PeSection;
using test_pe::PeBuilder;
using test_pe::VersionSpec;

// Drives the PE reader with images that PeBuilder makes in memory, many of them patched at single
// offsets to reach the edge of what is accepted. The tests go from the headers and section table,
// through the mapping between file offsets and virtual addresses, to the product version text. Two
// functions read the headers: parse_pe_headers caps the section count, while read_pe_layout only
// asks that the table fits. Broken input has to end in an error or an empty result.
std::vector<std::byte> image_with_sections(std::size_t count) {
  PeBuilder pe;
  for (std::size_t i = 0; i < count; ++i) {
    pe.add_section(".s" + std::to_string(i), 0x1000 * static_cast<std::uint32_t>(i + 1), 0);
  }
  return pe.build();
}

TEST(PeHeaders, ReadsTheFieldsOfABuiltImage) {
  PeBuilder pe;
  pe.image_base = 0x1'4000'0000ULL;
  pe.size_of_image = 0x2'1000;
  pe.add_section(".text", 0x1000, 0x300);
  pe.add_section(".data", 0x2000, 0x100);
  const auto image = pe.build();

  auto h = fm_core::parse_pe_headers(image);
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(h->image_base, 0x1'4000'0000ULL);
  EXPECT_EQ(h->size_of_image, 0x2'1000u);
  ASSERT_EQ(h->sections.size(), 2u);
  EXPECT_EQ(h->sections[1].virtual_address, 0x2000u);
  EXPECT_EQ(h->sections[1].raw_pointer, pe.raw_pointer(1));
  EXPECT_EQ(h->sections[1].raw_size, 0x100u);

  auto layout = fm_core::read_pe_layout(image);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->image_base, h->image_base);
  EXPECT_EQ(layout->sections.size(), 2u);
}

// The section table ends exactly at the end of the buffer / one byte short of it.
TEST(PeHeaders, SectionTableBoundary) {
  const auto image = image_with_sections(2);
  // From e_lfanew on come 24 bytes of signature and file header, the 240-byte optional header of
  // PE32+, and 40 bytes for each of the two sections.
  const std::size_t table_end = PeBuilder::kLfanew + 24 + 240 + 2 * 40;
  const fm_core::Bytes exact(image.data(), table_end);
  const fm_core::Bytes short_by_one(image.data(), table_end - 1);
  EXPECT_TRUE(fm_core::parse_pe_headers(exact));
  EXPECT_TRUE(fm_core::read_pe_layout(exact));
  EXPECT_EQ(fm_core::parse_pe_headers(short_by_one).error().code, "truncated PE headers");
  EXPECT_EQ(fm_core::read_pe_layout(short_by_one).error().code, "truncated PE headers");
}

TEST(PeHeaders, SectionCountCap) {
  EXPECT_TRUE(fm_core::parse_pe_headers(image_with_sections(fm_core::kMaxPeSections)));
  EXPECT_FALSE(fm_core::parse_pe_headers(image_with_sections(fm_core::kMaxPeSections + 1)));
  // The class lookup reads whatever count the file gives, as long as the table fits.
  auto image = image_with_sections(2);
  // The section count lies 6 bytes after the start of the PE signature. 0xFFFF entries of 40 bytes
  // need about 2.6 MB, far more than this image has, so the error is the truncation and not a cap.
  test_pe::put_u16(image, PeBuilder::kLfanew + 6, 0xFFFF);
  EXPECT_EQ(fm_core::read_pe_layout(image).error().code, "truncated PE headers");
}

TEST(PeHeaders, RejectsWhatIsNotPe32Plus) {
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    int width;
  };
  // Each row damages one field. 0x5A50 reads as PZ instead of MZ, 0x4551 as QE instead of PE, and
  // 0x107 is neither the PE32 nor the PE32+ magic. The field at +20 is the size of the optional
  // header, and 8 bytes cannot hold its fixed part.
  const Case cases[] = {
      {"no MZ", 0, 0x5A50, 2},
      {"e_lfanew past the end", 0x3C, 0xFFFF'FFF0, 4},
      {"no PE signature", PeBuilder::kLfanew, 0x4551, 2},
      {"unknown magic", PeBuilder::kLfanew + 24, 0x107, 2},
      {"optional header too small", PeBuilder::kLfanew + 20, 8, 2},
  };
  for (const auto& c : cases) {
    auto image = image_with_sections(1);
    if (c.width == 2) test_pe::put_u16(image, c.at, static_cast<std::uint16_t>(c.value));
    if (c.width == 4) test_pe::put_u32(image, c.at, c.value);
    EXPECT_FALSE(fm_core::parse_pe_headers(image)) << c.what;
  }
}

TEST(PeAddresses, FileOffsetToRva) {
  const std::vector<PeSection> sections = {
      {0x1000, 0, 0x200, 0x400},
      {0x5000, 0, 0x100, 0x400},        // same raw range: the first section wins
      {0x8000, 0, 0x20, 0xFFFF'FFF0},   // raw end wraps in 32 bits: holds nothing
  };
  struct Case {
    std::uint64_t offset;
    std::optional<std::uint32_t> rva;
  };
  // 0x5FF is the last raw byte of the first section and maps to 0x5FF - 0x400 + 0x1000 = 0x11FF;
  // 0x600 is one past it. 0xFFFFFFF8 falls after the third section's start, but that section is
  // treated as empty.
  const Case cases[] = {
      {0x3FF, std::nullopt}, {0x400, 0x1000}, {0x5FF, 0x11FF}, {0x600, std::nullopt},
      {0xFFFF'FFF8, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fm_core::file_offset_to_rva(sections, c.offset), c.rva) << std::hex << c.offset;
  }
  EXPECT_EQ(fm_core::file_offset_to_rva({}, 0x400), std::nullopt);
}

TEST(PeAddresses, RvaToFileOffsetKeepsTheRangeInsideRawData) {
  const std::vector<PeSection> sections = {{0x1000, 0, 0x200, 0x400}};
  // 0x11F8 lies 0x1F8 into the section, which gives 0x400 + 0x1F8 = 0x5F8, and its eight bytes
  // stop at 0x600, where the raw data ends.
  EXPECT_EQ(fm_core::rva_to_file_offset(sections, 0x11F8, 8), 0x5F8u);      // ends exactly
  EXPECT_EQ(fm_core::rva_to_file_offset(sections, 0x11F9, 8), std::nullopt);  // one over
  // In 32 bits 0x1000 + 0xFFFFFFFF would wrap to 0xFFF and seem to be in range.
  EXPECT_EQ(fm_core::rva_to_file_offset(sections, 0x1000, 0xFFFF'FFFF), std::nullopt);
  EXPECT_EQ(fm_core::rva_to_file_offset(sections, 0xFFF, 1), std::nullopt);
}

TEST(PeVersion, ProductVersionCases) {
  struct Case {
    const char* what;
    VersionSpec spec;
    std::optional<std::string> expected;
  };
  auto spec = [](auto edit) {
    VersionSpec s;
    edit(s);
    return s;
  };
  // The text is found through the translation entry, so a missing translation or a table of
  // another language gives none, while the letter case of the table key does not matter. The
  // length counts UTF-16 units, so 4 keeps 27.0. The result is UTF-8: a lone surrogate turns into
  // U+FFFD, and a proper pair into one four-byte character. Text that is empty after trimming
  // counts as none.
  const Case cases[] = {
      {"plain", VersionSpec{}, "27.0.1+2494687"},
      {"blanks around", spec([](VersionSpec& s) { s.product = u" \t27.0.1+2494687\u3000 "; }),
       "27.0.1+2494687"},
      {"blank", spec([](VersionSpec& s) { s.product = u"   "; }), std::nullopt},
      {"one character length", spec([](VersionSpec& s) { s.product_value_length = 1; }),
       std::nullopt},
      {"length cuts the text", spec([](VersionSpec& s) { s.product_value_length = 4; }), "27.0"},
      {"upper-case table key", spec([](VersionSpec& s) { s.table_key = u"040904B0"; }),
       "27.0.1+2494687"},
      {"table of another language",
       spec([](VersionSpec& s) { s.table_key = u"080904b0"; }), std::nullopt},
      {"no translation", spec([](VersionSpec& s) { s.with_translation = false; }), std::nullopt},
      {"unpaired surrogate", spec([](VersionSpec& s) { s.product = u"27\xD800x"; }),
       "27\xEF\xBF\xBDx"},
      {"pair", spec([](VersionSpec& s) { s.product = u"v\U0001F600"; }), "v\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fm_core::pe_product_version(test_pe::image_with_version(c.spec)), c.expected)
        << c.what;
  }
}

// A 32-bit image keeps its data directories 16 bytes earlier; its version reads the same way.
TEST(PeVersion, ThirtyTwoBitImage) {
  auto image = test_pe::image_with_version({});
  const std::size_t opt = PeBuilder::kLfanew + 24;
  // The resource entry is the third data directory, at eight bytes each. The directories start at
  // 112 in PE32+ and at 96 in PE32, so the entry moves from 128 to 112. Both halves are read
  // before the old place is cleared.
  const auto rva = fm_core::read_or<std::uint32_t>(image, opt + 128);
  const auto size = fm_core::read_or<std::uint32_t>(image, opt + 132);
  test_pe::put_u16(image, opt, 0x10B);
  // The directory count sits at 92 in PE32, and it has to cover the resource entry for that entry
  // to be used.
  test_pe::put_u32(image, opt + 92, 16);
  test_pe::put_u32(image, opt + 112, rva);
  test_pe::put_u32(image, opt + 116, size);
  // With the old place zeroed, a reader that kept to the PE32+ offsets would find no resources
  // here.
  test_pe::put_u32(image, opt + 128, 0);
  auto h = fm_core::parse_pe_headers(image);
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->pe32_plus);
  EXPECT_EQ(fm_core::pe_product_version(image), "27.0.1+2494687");
}

TEST(PeVersion, NoResourceDirectoryGivesNone) {
  EXPECT_EQ(fm_core::pe_product_version(image_with_sections(2)), std::nullopt);
}

TEST(PeVersion, ReadsTheFile) {
  const auto image = test_pe::image_with_version({});
  EXPECT_EQ(fm_core::file_product_version(test_pe::write_temp_file("v.dll", image)),
            "27.0.1+2494687");
  // A path that cannot be opened gives none, just like an image without a version.
  EXPECT_EQ(fm_core::file_product_version("/nonexistent/game_plugin.dll"), std::nullopt);
}

// Every prefix of a good image and every byte overwritten with 0x00 / 0xFF / 0x7F: an answer or
// none, never a read past the buffer (build with -fsanitize=address to see one).
TEST(PeVersion, TruncatedAndCorruptedImagesNeverCrash) {
  const auto image = test_pe::image_with_version({});
  for (std::size_t len = 0; len < image.size(); ++len) {
    const fm_core::Bytes prefix(image.data(), len);
    (void)fm_core::pe_product_version(prefix);
    (void)fm_core::read_pe_layout(prefix);
  }
  for (std::size_t at = 0; at < image.size(); ++at) {
    for (std::byte b : {std::byte{0x00}, std::byte{0xFF}, std::byte{0x7F}}) {
      // A fresh copy for each value keeps the damage to one byte at a time.
      auto broken = image;
      broken[at] = b;
      (void)fm_core::pe_product_version(broken);
    }
  }
  // The answers themselves are not checked; the test passes by getting this far.
  SUCCEED();
}

}  // namespace
