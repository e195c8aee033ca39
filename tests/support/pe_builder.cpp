// pe_builder.cpp — see pe_builder.hpp.
#include "support/pe_builder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>

namespace test_pe {
namespace {

// Lays out small PE32+ images as byte vectors in memory. PeBuilder holds sections and a few header
// values, and build() turns them into file bytes, taking offsets from headers_size() and
// raw_pointer(). The put_ helpers write into buffers that are already large enough, while node()
// grows its own. A version image passes from version_block() through version_resource_section()
// into a section. add_rtti_class() edits sections that were added before, so it runs between
// add_section() and build().
constexpr std::uint32_t kFileAlignment = 0x200;
// 112 bytes of fixed PE32+ fields plus 16 data directories of 8 bytes each: 112 + 128 = 240.
constexpr std::uint16_t kOptionalHeaderSize = 240;

// Integer division drops the remainder, so 0x201 becomes 0x400 with a = 0x200, while 0 and 0x200
// stay as they are. `a` must not be zero.
std::uint32_t align_up(std::uint32_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

void append_u16(std::vector<std::byte>& out, std::uint16_t v) {
  out.push_back(static_cast<std::byte>(v & 0xFF));
  out.push_back(static_cast<std::byte>(v >> 8));
}

// Counts from the start of `out`. The alignment still holds inside the finished tree because each
// child is itself placed at a multiple of 4.
void pad4(std::vector<std::byte>& out) {
  while (out.size() % 4 != 0) out.push_back(std::byte{0});
}

// One node of the version tree: header, key, value, children (each starting 4-aligned).
std::vector<std::byte> node(std::u16string_view key, std::uint16_t type,
                            std::span<const std::byte> value, std::uint16_t value_length,
                            const std::vector<std::vector<std::byte>>& children) {
  // Room for length, value length and type; the length is known once the children are in. A key of
  // 11 characters ends at 6 + 22 + 2 = 30 and is padded to 32, where the value begins.
  std::vector<std::byte> out(6);
  for (char16_t c : key) append_u16(out, static_cast<std::uint16_t>(c));
  append_u16(out, 0);
  pad4(out);
  out.insert(out.end(), value.begin(), value.end());
  for (const auto& child : children) {
    // Padding goes before a child, not after it, so a node's own length leaves out the gap that
    // follows it while its parent's length includes it.
    pad4(out);
    out.insert(out.end(), child.begin(), child.end());
  }
  // The field has 16 bits, so a whole tree must stay below 64 KiB.
  put_u16(out, 0, static_cast<std::uint16_t>(out.size()));
  // Written as passed, not measured from `value`: text counts in characters and binary data in
  // bytes, and a test may claim a length that does not match.
  put_u16(out, 2, value_length);
  put_u16(out, 4, type);
  return out;
}

std::u16string hex4(std::uint16_t v) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string s(4, u'0');
  // Fills from the last digit backwards, so leading zeros stay: 0x04B0 gives "04b0".
  for (int i = 3; i >= 0; --i, v = static_cast<std::uint16_t>(v >> 4)) s[i] = kDigits[v & 0xF];
  return s;
}

}  // namespace

// The shifts make the result little-endian on any host. The span cannot grow, so the caller
// provides at least at + 2 bytes; the wider versions below work the same way.
void put_u16(std::span<std::byte> buf, std::size_t at, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) buf[at + i] = static_cast<std::byte>(v >> (8 * i));
}
void put_u32(std::span<std::byte> buf, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) buf[at + i] = static_cast<std::byte>(v >> (8 * i));
}
void put_u64(std::span<std::byte> buf, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) buf[at + i] = static_cast<std::byte>(v >> (8 * i));
}
// Writes no terminating zero; callers that need one rely on a zero-filled buffer.
void put_bytes(std::span<std::byte> buf, std::size_t at, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) buf[at + i] = static_cast<std::byte>(text[i]);
}

std::size_t PeBuilder::add_section(std::string name, std::uint32_t virtual_address,
                                   std::size_t size) {
  // Growing the vector may move the sections, so keep the returned index across calls, not a
  // reference to a section.
  sections.push_back({std::move(name), virtual_address, std::vector<std::byte>(size)});
  return sections.size() - 1;
}

std::uint32_t PeBuilder::headers_size() const {
  // The table ends at 0x80 + 24 + 240 + 40 per section. Fifteen sections end at 992 and fit in
  // 0x400; sixteen end at 1032 and push the headers to 0x600.
  const auto table_end =
      static_cast<std::uint32_t>(kLfanew + 24 + kOptionalHeaderSize + 40 * sections.size());
  return std::max<std::uint32_t>(0x400, align_up(table_end, kFileAlignment));
}

std::uint32_t PeBuilder::raw_pointer(std::size_t index) const {
  std::uint32_t at = headers_size();
  // Sums the padded sizes of the sections before `index`, so adding data to one section moves the
  // later ones. An index equal to the section count is valid and gives the end of the last padded
  // section.
  for (std::size_t i = 0; i < index; ++i) {
    at += align_up(static_cast<std::uint32_t>(sections[i].data.size()), kFileAlignment);
  }
  return at;
}

std::uint32_t PeBuilder::overlay_offset() const { return raw_pointer(sections.size()); }

std::vector<std::byte> PeBuilder::build() const {
  // The buffer starts zeroed, so header fields not set below and the padding between sections read
  // as zero.
  std::vector<std::byte> out(overlay_offset());
  put_bytes(out, 0, "MZ");
  put_u32(out, 0x3C, kLfanew);
  const std::size_t p = kLfanew;
  // The explicit length keeps the two zero bytes; a view made from the plain literal would stop
  // after "PE".
  put_bytes(out, p, std::string_view("PE\0\0", 4));
  put_u16(out, p + 4, 0x8664);
  put_u16(out, p + 6, static_cast<std::uint16_t>(sections.size()));
  put_u16(out, p + 20, kOptionalHeaderSize);
  put_u16(out, p + 22, 0x2022);  // executable, large-address aware, DLL
  const std::size_t opt = p + 24;
  put_u16(out, opt, 0x20B);
  put_u64(out, opt + 24, image_base);
  put_u32(out, opt + 32, 0x1000);
  put_u32(out, opt + 36, kFileAlignment);
  put_u32(out, opt + 56, size_of_image);
  put_u32(out, opt + 60, headers_size());
  put_u32(out, opt + 108, 16);
  // Directories start at offset 112 and the resource entry has index 2, hence 112 + 2 * 8 = 128.
  put_u32(out, opt + 128, resource_rva);
  put_u32(out, opt + 132, resource_size);
  const std::size_t table = opt + kOptionalHeaderSize;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::size_t e = table + 40 * i;
    // The name field has 8 bytes; a longer name would run into the size at e + 8. A name of
    // exactly 8 has no terminating zero.
    put_bytes(out, e, sections[i].name.substr(0, 8));
    put_u32(out, e + 8, static_cast<std::uint32_t>(sections[i].data.size()));
    put_u32(out, e + 12, sections[i].virtual_address);
    // The unpadded size goes into the header although raw_pointer() rounds up, so the file may
    // hold zeros between this section's end and the next one.
    put_u32(out, e + 16, static_cast<std::uint32_t>(sections[i].data.size()));
    put_u32(out, e + 20, raw_pointer(i));
    std::copy(sections[i].data.begin(), sections[i].data.end(), out.begin() + raw_pointer(i));
  }
  out.insert(out.end(), overlay.begin(), overlay.end());
  return out;
}

RttiPlacement add_rtti_class(PeBuilder& pe, std::size_t data_section, std::size_t descriptor_at,
                             std::size_t rdata_section, std::size_t locator_at,
                             std::size_t slot_at, std::string_view class_name) {
  RttiPlacement r;
  auto& data = pe.sections[data_section];
  auto& rdata = pe.sections[rdata_section];
  // RVAs come from the sections' virtual addresses, not their file offsets. With .rdata at 0x2000
  // and slot_at 0x40, the locator slot is at 0x2040 and the table at 0x2048.
  r.descriptor_rva = data.virtual_address + static_cast<std::uint32_t>(descriptor_at);
  r.locator_rva = rdata.virtual_address + static_cast<std::uint32_t>(locator_at);
  r.vtable_rva = rdata.virtual_address + static_cast<std::uint32_t>(slot_at) + 8;

  put_u64(data.data, descriptor_at, pe.image_base + 0x1000);  // type_info's table
  // The decorated form of a class name: "Foo" becomes ".?AVFoo@@".
  const std::string name = ".?AV" + std::string(class_name) + "@@";
  put_bytes(data.data, descriptor_at + 16, name);  // the zero after it is already there

  put_u32(rdata.data, locator_at, 1);
  put_u32(rdata.data, locator_at + 12, r.descriptor_rva);
  put_u32(rdata.data, locator_at + 16, 0);  // class hierarchy, not read
  // The locator holds its own RVA, from which a reader can check it or work out the image base.
  put_u32(rdata.data, locator_at + 20, r.locator_rva);

  // Slots hold absolute addresses, unlike the RVAs in the locator, so image_base must have its
  // final value before this call.
  put_u64(rdata.data, slot_at, pe.image_base + r.locator_rva);
  put_u64(rdata.data, slot_at + 8, pe.image_base + 0x1100);
  put_u64(rdata.data, slot_at + 16, pe.image_base + 0x1200);
  return r;
}

std::vector<std::byte> version_block(const VersionSpec& spec) {
  std::vector<std::byte> fixed(52);
  put_u32(fixed, 0, 0xFEEF04BD);

  std::vector<std::byte> text;
  for (char16_t c : spec.product) append_u16(text, static_cast<std::uint16_t>(c));
  append_u16(text, 0);
  // Counts the terminating zero: the default product text has 14 characters, so the length is 15.
  const auto chars = static_cast<std::uint16_t>(spec.product.size() + 1);
  auto product = node(u"ProductVersion", 1, text, spec.product_value_length.value_or(chars), {});

  std::vector<std::byte> other_text;
  for (char16_t c : std::u16string_view(u"Sports")) append_u16(other_text, c);
  append_u16(other_text, 0);
  auto company = node(u"CompanyName", 1, other_text, 7, {});

  // The default language and code page give the key "040904b0".
  const std::u16string key =
      spec.table_key.empty() ? hex4(spec.language) + hex4(spec.code_page) : spec.table_key;
  auto table = node(key, 1, {}, 0, {company, product});
  auto strings = node(u"StringFileInfo", 1, {}, 0, {table});

  std::vector<std::vector<std::byte>> children{strings};
  // The pair comes from the numbers, not from table_key, so a spec that sets its own key can make
  // the two disagree.
  if (spec.with_translation) {
    std::vector<std::byte> pair(4);
    put_u16(pair, 0, spec.language);
    put_u16(pair, 2, spec.code_page);
    auto var = node(u"Translation", 0, pair, 4, {});
    children.push_back(node(u"VarFileInfo", 1, {}, 0, {var}));
  }
  return node(u"VS_VERSION_INFO", 0, fixed, 52, children);
}

std::vector<std::byte> version_resource_section(std::uint32_t section_rva,
                                                std::span<const std::byte> block) {
  // Root (type 16) -> names (1) -> languages (0x409) -> data entry -> block.
  std::vector<std::byte> out(0x60);
  // Each directory takes a 16-byte header and one 8-byte entry, 0x18 in all, which gives the
  // offsets 0x00, 0x18 and 0x30. The data entry at 0x48 ends at 0x58, and the block starts at
  // 0x60.
  auto directory = [&out](std::size_t at, std::uint32_t id, std::uint32_t target) {
    put_u16(out, at + 14, 1);  // one id entry
    put_u32(out, at + 16, id);
    put_u32(out, at + 20, target);
  };
  // The high bit marks the target as another directory; the language level leaves it clear because
  // it points to a data entry.
  directory(0x00, 16, 0x8000'0000 | 0x18);
  directory(0x18, 1, 0x8000'0000 | 0x30);
  directory(0x30, 0x409, 0x48);
  // Unlike the offsets above, this is an RVA, so the section must really be placed at
  // `section_rva`.
  put_u32(out, 0x48, section_rva + 0x60);
  put_u32(out, 0x4C, static_cast<std::uint32_t>(block.size()));
  out.resize(0x60 + block.size());
  std::copy(block.begin(), block.end(), out.begin() + 0x60);
  return out;
}

std::vector<std::byte> image_with_version(const VersionSpec& spec) {
  PeBuilder pe;
  pe.add_section(".text", 0x1000, 0x200);
  const auto block = version_block(spec);
  // The address is built into the data entry, so it must equal the one given to add_section() and
  // to resource_rva.
  const auto rsrc = version_resource_section(0x3000, block);
  const std::size_t index = pe.add_section(".rsrc", 0x3000, rsrc.size());
  pe.sections[index].data = rsrc;
  pe.resource_rva = 0x3000;
  pe.resource_size = static_cast<std::uint32_t>(rsrc.size());
  return pe.build();
}

std::string write_temp_file(std::string_view name, std::span<const std::byte> bytes) {
  // The process id separates test binaries running side by side, the counter separates calls
  // within one, so equal names do not collide.
  static std::atomic<int> counter{0};
  const std::string path = ::testing::TempDir() + "tallowick-" + std::to_string(::getpid()) +
                           "-" + std::to_string(counter++) + "-" + std::string(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace test_pe
