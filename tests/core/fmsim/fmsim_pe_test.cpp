// fmsim_pe_test.cpp — the simulator's DLL writer, read back with a small reader of its own (not
// the product's): headers and sections, the RTTI chain from a virtual table to its decorated
// class name, fixed table places, and the version resource present or absent.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pe_image.hpp"

namespace {

using fmsim::BuiltImage;
using fmsim::ClassSpec;
using fmsim::ImageSpec;

// Holds a reference to the file bytes, not a copy, so the BuiltImage has to outlive the reader.
struct Reader {
  const std::vector<std::uint8_t>& f;
  // The offset is compared with the size before subtracting, so the unsigned difference cannot
  // wrap. A read past the end fails the test without stopping it and yields zero.
  template <class T>
  T at(std::size_t off) const {
    T v{};
    if (off > f.size() || f.size() - off < sizeof(T)) {
      ADD_FAILURE() << "read past end at " << off;
    } else {
      std::memcpy(&v, f.data() + off, sizeof v);
    }
    return v;
  }
  std::uint32_t pe() const { return at<std::uint32_t>(0x3C); }
  std::uint16_t nsec() const { return at<std::uint16_t>(pe() + 6); }
  // Section headers follow the 4-byte signature, the 20-byte file header and an optional header
  // whose size is stored at +20. Each takes 40 bytes.
  std::size_t section(int i) const { return pe() + 24 + at<std::uint16_t>(pe() + 20) + 40 * i; }
  // A name of eight characters has no terminator in the file; the zeroed ninth byte supplies one.
  std::string section_name(int i) const {
    char n[9] = {};
    std::memcpy(n, f.data() + section(i), 8);
    return n;
  }
  // File offset of an RVA inside some section's raw data.
  std::optional<std::size_t> off(std::uint32_t rva) const {
    for (int i = 0; i < nsec(); ++i) {
      // The range ends at the raw size, not the virtual size, so an address in a zero-filled tail
      // or in the headers has no file offset here.
      std::uint32_t va = at<std::uint32_t>(section(i) + 12), raw = at<std::uint32_t>(section(i) + 16);
      if (rva >= va && rva < va + raw) return rva - va + at<std::uint32_t>(section(i) + 20);
    }
    return std::nullopt;
  }
  std::uint64_t image_base() const { return at<std::uint64_t>(pe() + 48); }
};

// CLUB_VIEW@db is pinned to a fixed table address, 0x72D8 bytes into .rdata, while the other
// tables go where the builder puts them. PERSON@db appears only as a base, with no spec of its
// own.
ImageSpec game_like(std::optional<std::string> version) {
  ImageSpec spec;
  spec.classes = {ClassSpec{"ACTUAL_PLAYER@db", "PERSON@db", true, 6, std::nullopt},
                  ClassSpec{"FULL_CONTRACT@db", std::nullopt, true, 3, std::nullopt},
                  ClassSpec{"CLUB_VIEW@db", std::nullopt, true, 3, 0x4A072D8}};
  spec.rdata_rva = 0x4A00000;
  spec.min_size_of_image = 0x53597D0;
  spec.product_version = std::move(version);
  return spec;
}

// Decodes the UTF-16 text at `off` up to its terminator.
std::string narrow(const Reader& r, std::size_t off) {
  std::string s;
  // Only the low byte of each unit is kept, which is enough for ASCII keys and versions. Running
  // off the end also stops the loop, since at() then returns zero.
  for (std::uint16_t ch; (ch = r.at<std::uint16_t>(off)) != 0; off += 2) s.push_back(static_cast<char>(ch));
  return s;
}

// Walks a VS_VERSIONINFO tree for the text value at a path of keys; nullopt when absent.
std::optional<std::string> version_value(const Reader& r, std::size_t node, std::vector<std::string> path) {
  // A node starts with three 16-bit words: its length, its value's length and its type. The key
  // follows at +6.
  std::uint16_t len = r.at<std::uint16_t>(node), vlen = r.at<std::uint16_t>(node + 2);
  std::string key = narrow(r, node + 6);
  if (key != path.front()) return std::nullopt;
  // The value starts after the key and its two-byte terminator, rounded up to 4. For
  // "Translation", 6 + 2 * 12 is 30, so the value is at +32 when the node itself is aligned.
  std::size_t value = (node + 6 + 2 * (key.size() + 1) + 3) & ~std::size_t{3};
  if (path.size() == 1) return narrow(r, value);
  // With type 1 the value length counts 16-bit characters and is doubled; otherwise it counts
  // bytes. Mixing these up would land in the middle of a child.
  std::size_t child = (value + (r.at<std::uint16_t>(node + 4) == 1 ? vlen * 2 : vlen) + 3) & ~std::size_t{3};
  path.erase(path.begin());
  // Each child is searched with the rest of the path. One that doesn't match returns nullopt and
  // the walk moves on by its length, rounded up because the length leaves out the padding between
  // siblings.
  while (child < node + len) {
    if (auto found = version_value(r, child, path)) return found;
    child = (child + r.at<std::uint16_t>(child) + 3) & ~std::size_t{3};
  }
  return std::nullopt;
}

// The version resource's ProductVersion, reached through the resource directory.
std::optional<std::string> product_version(const Reader& r) {
  // Data directories start 112 bytes into the optional header, 8 bytes each, and number 2 is the
  // resource directory. A zero address means the image has none.
  std::uint32_t dir_rva = r.at<std::uint32_t>(r.pe() + 24 + 112 + 2 * 8);
  if (dir_rva == 0) return std::nullopt;
  std::size_t root = *r.off(dir_rva), node = root;
  // The tree has three levels: type 16 for version, then name 1, then language 0x409.
  for (std::uint32_t id : {16u, 1u, 0x409u}) {
    // Entries are sorted by id; take the one wanted, not the first.
    std::uint16_t count = r.at<std::uint16_t>(node + 14);
    // Entries of 8 bytes follow the 16-byte directory header. The count read above covers numeric
    // ids only, so this expects no named entries, which would come first.
    std::size_t entry = node + 16;
    while (entry < node + 16 + 8 * count && r.at<std::uint32_t>(entry) != id) entry += 8;
    EXPECT_LT(entry, node + 16 + 8 * count) << "no resource entry " << id;
    // The top bit marks a subdirectory and is masked off. Offsets count from the resource root,
    // not from the current node.
    node = root + (r.at<std::uint32_t>(entry + 4) & 0x7FFFFFFF);
  }
  // Unlike the offsets inside the tree, the data entry holds an RVA and has to go through off().
  std::size_t data = *r.off(r.at<std::uint32_t>(node));
  EXPECT_EQ(r.at<std::uint32_t>(data + 40), 0xFEEF04BDu);  // VS_FIXEDFILEINFO signature
  auto translation = version_value(r, data, {"VS_VERSION_INFO", "VarFileInfo", "Translation"});
  // Translation is binary, so only its presence is checked and its narrowed text is ignored.
  EXPECT_TRUE(translation.has_value());
  return version_value(r, data, {"VS_VERSION_INFO", "StringFileInfo", "040904b0", "ProductVersion"});
}

TEST(FmsimPe, HeadersAndSectionsDescribeTheImage) {
  BuiltImage img = fmsim::build_image(game_like("27.0.1+2494687"));
  Reader r{img.file};
  EXPECT_EQ(r.at<std::uint16_t>(0), 0x5A4D);
  EXPECT_EQ(r.at<std::uint32_t>(r.pe()), 0x4550u);
  EXPECT_EQ(r.at<std::uint16_t>(r.pe() + 4), 0x8664);
  EXPECT_EQ(r.at<std::uint16_t>(r.pe() + 24), 0x20B);
  EXPECT_EQ(r.image_base(), 0x390000000ULL);
  EXPECT_EQ(r.at<std::uint32_t>(r.pe() + 24 + 56), img.size_of_image);
  EXPECT_GE(img.size_of_image, 0x53597D0u);
  ASSERT_EQ(r.nsec(), 4);
  const char* names[] = {".text", ".rdata", ".data", ".rsrc"};
  // The headers take the first page, so the first section has to start at 0x1000.
  std::uint32_t prev_end = 0x1000;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.section_name(i), names[i]);
    std::uint32_t va = r.at<std::uint32_t>(r.section(i) + 12), vs = r.at<std::uint32_t>(r.section(i) + 8);
    std::uint32_t raw = r.at<std::uint32_t>(r.section(i) + 16), ptr = r.at<std::uint32_t>(r.section(i) + 20);
    EXPECT_EQ(va, prev_end) << names[i];  // contiguous, page-aligned sections
    // Rounds up to the next page: an end at 0x1234 becomes 0x2000, where the next section must
    // begin. After the last section this has to equal the image size.
    prev_end = (va + vs + 0xFFF) & ~0xFFFu;
    EXPECT_EQ(ptr % 0x200, 0u);
    EXPECT_LE(std::size_t{ptr} + raw, img.file.size());
  }
  EXPECT_EQ(prev_end, img.size_of_image);
}

TEST(FmsimPe, RttiLeadsFromEachTableToItsClassName) {
  BuiltImage img = fmsim::build_image(game_like("27.0.1+2494687"));
  Reader r{img.file};
  for (const char* cls : {"ACTUAL_PLAYER@db", "FULL_CONTRACT@db", "CLUB_VIEW@db"}) {
    SCOPED_TRACE(cls);
    std::uint32_t vt = img.classes.at(cls).vtable;
    ASSERT_TRUE(r.off(vt - 8));
    EXPECT_EQ(*r.off(vt - 8) % 8, 0u);
    std::uint64_t col_abs = r.at<std::uint64_t>(*r.off(vt - 8));
    // The table slot holds an absolute address, while the links inside the RTTI records are RVAs,
    // so the image base is taken off once here.
    std::size_t col = *r.off(static_cast<std::uint32_t>(col_abs - r.image_base()));
    // Signature 1 marks the 64-bit locator, the form that uses RVAs and has the self reference at
    // +20.
    EXPECT_EQ(r.at<std::uint32_t>(col), 1u);
    EXPECT_EQ(r.at<std::uint32_t>(col + 4), 0u);
    EXPECT_EQ(r.at<std::uint32_t>(col + 8), 0u);
    EXPECT_EQ(r.at<std::uint32_t>(col + 20), col_abs - r.image_base());  // self
    std::size_t td = *r.off(r.at<std::uint32_t>(col + 12));
    // The decorated name follows two 8-byte fields of the type descriptor.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(img.file.data() + td + 16)), std::string(".?AV") + cls + "@@");
    // The first base class descriptor names the class itself.
    std::size_t chd = *r.off(r.at<std::uint32_t>(col + 16));
    // The locator leads to the hierarchy, the hierarchy to an array of RVAs, and its first element
    // to a base descriptor that must refer to the same type descriptor as the locator.
    std::size_t bca = *r.off(r.at<std::uint32_t>(chd + 12));
    std::size_t bcd = *r.off(r.at<std::uint32_t>(bca));
    EXPECT_EQ(r.at<std::uint32_t>(bcd), r.at<std::uint32_t>(col + 12));
    // Every table slot points into .text.
    std::uint64_t fn = r.at<std::uint64_t>(*r.off(vt));
    EXPECT_GE(fn, r.image_base() + 0x1000);
    EXPECT_LT(fn, r.image_base() + img.sections[0].rva + img.sections[0].raw_size);
  }
  EXPECT_EQ(img.classes.at("CLUB_VIEW@db").vtable, 0x4A072D8u);
  std::size_t chd = *r.off(img.classes.at("ACTUAL_PLAYER@db").hierarchy);
  EXPECT_EQ(r.at<std::uint32_t>(chd + 8), 2u);  // itself and PERSON@db
  // A class named only as a base still gets an entry of its own.
  ASSERT_TRUE(img.classes.count("PERSON@db"));
}

TEST(FmsimPe, ClassWithoutRttiHasNoDescriptor) {
  ImageSpec spec = game_like(std::nullopt);
  spec.classes[1].rtti = false;
  BuiltImage img = fmsim::build_image(spec);
  // The whole file becomes one string, zero bytes included, so the name is searched for everywhere
  // and not just in .rdata.
  std::string file(img.file.begin(), img.file.end());
  EXPECT_EQ(file.find(".?AVFULL_CONTRACT@db@@"), std::string::npos);
  EXPECT_NE(file.find(".?AVACTUAL_PLAYER@db@@"), std::string::npos);
  // Without RTTI the table itself is still placed and reported.
  EXPECT_NE(img.classes.at("FULL_CONTRACT@db").vtable, 0u);
}

TEST(FmsimPe, VersionResourcePresentOrAbsent) {
  struct Case {
    std::optional<std::string> version;
    int sections;
  };
  // Without a version there is no .rsrc section, which leaves three sections and no ProductVersion
  // to find.
  for (const Case& c : {Case{"27.0.1+2494687", 4}, Case{"26.4.0+1111", 4}, Case{std::nullopt, 3}}) {
    BuiltImage img = fmsim::build_image(game_like(c.version));
    Reader r{img.file};
    EXPECT_EQ(r.nsec(), c.sections);
    EXPECT_EQ(product_version(r), c.version);
  }
}

// A relocatable image ends with .reloc, and its blocks list exactly the absolute addresses the
// image holds (64-bit fix-ups), so a loader that moves it leaves no pointer behind; without the
// flag (and without a version resource) there is no .reloc and no base relocation directory.
TEST(FmsimPe, RelocationsListEveryAbsoluteAddress) {
  for (const std::optional<std::string>& version : {std::optional<std::string>("27.0.1+2494687"), std::optional<std::string>()}) {
    ImageSpec spec = game_like(version);
    spec.relocatable = true;
    BuiltImage img = fmsim::build_image(spec);
    Reader r{img.file};
    const int last = r.nsec() - 1;
    ASSERT_EQ(r.section_name(last), ".reloc");
    // Data directory number 5 describes the base relocations.
    const std::size_t directory = r.pe() + 24 + 112 + 5 * 8;
    const std::uint32_t rva = r.at<std::uint32_t>(directory), size = r.at<std::uint32_t>(directory + 4);
    EXPECT_EQ(rva, r.at<std::uint32_t>(r.section(last) + 12));
    EXPECT_EQ(img.size_of_image, (rva + size + 0xFFF) & ~0xFFFu);
    std::vector<std::uint32_t> fixups;
    const std::size_t start = *r.off(rva);
    for (std::size_t block = start; block < start + size;) {
      const std::uint32_t page = r.at<std::uint32_t>(block), block_size = r.at<std::uint32_t>(block + 4);
      // The block size includes its 8-byte header. This check also stops the test on a zero size,
      // which would keep the loop on the same block forever.
      ASSERT_GE(block_size, 8u);
      EXPECT_EQ(block_size % 4, 0u);
      for (std::size_t e = block + 8; e < block + block_size; e += 2) {
        const std::uint16_t entry = r.at<std::uint16_t>(e);
        if (entry >> 12 == 0) continue;  // padding
        EXPECT_EQ(entry >> 12, 10);
        // The low 12 bits are an offset within the block's page: page 0x4A07000 with entry 0xA2D8
        // has type 10 and gives 0x4A072D8.
        fixups.push_back(page + (entry & 0xFFF));
      }
      block += block_size;
    }
    ASSERT_FALSE(img.absolute_pointers.empty());
    // Comparing the vectors checks order and duplicates as well, so absolute_pointers must be
    // listed in the order of the blocks.
    EXPECT_EQ(fixups, img.absolute_pointers);
  }
  BuiltImage plain = fmsim::build_image(game_like(std::nullopt));
  Reader r{plain.file};
  EXPECT_EQ(r.section_name(r.nsec() - 1), ".data");
  // One 64-bit read covers the directory's address and size together.
  EXPECT_EQ(r.at<std::uint64_t>(r.pe() + 24 + 112 + 5 * 8), 0u);
}

TEST(FmsimPe, SmallImageAndBadSpecs) {
  ImageSpec small;
  small.classes = {ClassSpec{"ACTUAL_PLAYER@db", std::nullopt, true, 2, std::nullopt}};
  BuiltImage img = fmsim::build_image(small);
  // With no fixed addresses requested, the file stays below 16 KiB.
  EXPECT_LT(img.file.size(), 0x4000u);
  EXPECT_FALSE(img.absolute_pointers.empty());

  ImageSpec dup = small;
  // Repeating a class name is refused, as are two classes that are each other's base.
  dup.classes.push_back(dup.classes[0]);
  EXPECT_THROW(fmsim::build_image(dup), std::invalid_argument);
  ImageSpec cycle;
  cycle.classes = {ClassSpec{"A@db", "B@db", true, 1, std::nullopt}, ClassSpec{"B@db", "A@db", true, 1, std::nullopt}};
  EXPECT_THROW(fmsim::build_image(cycle), std::invalid_argument);
  ImageSpec misplaced = game_like(std::nullopt);
  misplaced.classes[2].vtable_rva = 0x4A00008;  // inside the locators
  EXPECT_THROW(fmsim::build_image(misplaced), std::invalid_argument);
}

TEST(FmsimPe, VersionParts) {
  // A part has 16 bits, and 2494687 is capped at 65535; wrapping around would give 4319 instead.
  EXPECT_EQ(fmsim::version_parts("27.0.1+2494687"), (std::vector<std::uint16_t>{27, 0, 1, 65535}));
  // The leading letter is skipped and missing parts are filled with zeros, so an empty text gives
  // four zeros.
  EXPECT_EQ(fmsim::version_parts("v3"), (std::vector<std::uint16_t>{3, 0, 0, 0}));
  EXPECT_EQ(fmsim::version_parts(""), (std::vector<std::uint16_t>{0, 0, 0, 0}));
}

}  // namespace
