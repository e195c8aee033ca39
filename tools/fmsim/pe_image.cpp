// pe_image.cpp — lays out and writes the DLL image described in pe_image.hpp. The sections are
// built as separate byte blobs with symbolic references between them; once every section has
// its RVA the references are patched in (4-byte RVAs, or 8-byte absolute addresses that are also
// listed for relocation). The usual image is a few tens of KiB on disk; .text and .data may be
// much larger in memory than in the file, as uninitialised tails.
#include "pe_image.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <stdexcept>

namespace fmsim {
namespace {

enum Sec : int { kText = 0, kRdata = 1, kData = 2, kRsrc = 3, kReloc = 4, kSecCount = 5 };

std::uint32_t align_up(std::uint32_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

// A growing little-endian byte buffer.
class Blob {
 public:
  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
  void align(std::uint32_t a, std::uint8_t fill = 0) { bytes_.resize(align_up(size(), a), fill); }
  void pad_to(std::uint32_t off) {
    if (off < size()) throw std::invalid_argument("image layout: records overlap");
    bytes_.resize(off, 0);
  }
  std::uint32_t put(const void* p, std::size_t n) {
    std::uint32_t at = size();
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
    return at;
  }
  std::uint32_t u16(std::uint16_t v) { return put(&v, 2); }
  std::uint32_t u32(std::uint32_t v) { return put(&v, 4); }
  std::uint32_t u64(std::uint64_t v) { return put(&v, 8); }
  std::uint32_t zeros(std::size_t n) {
    std::uint32_t at = size();
    bytes_.resize(bytes_.size() + n, 0);
    return at;
  }
  void set_u16(std::uint32_t at, std::uint16_t v) { std::memcpy(&bytes_[at], &v, 2); }
  void set_u32(std::uint32_t at, std::uint32_t v) { std::memcpy(&bytes_[at], &v, 4); }
  void set_u64(std::uint32_t at, std::uint64_t v) { std::memcpy(&bytes_[at], &v, 8); }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

struct Ref {
  Sec sec;
  std::uint32_t off;
};

// A field of section `where` at `at` that receives the RVA (or absolute address) of `target`.
struct Patch {
  Sec where;
  std::uint32_t at;
  Ref target;
  bool absolute;
};

std::u16string utf8_to_utf16(const std::string& s) {
  std::u16string out;
  std::size_t i = 0;
  auto cont = [&](std::size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2 && cont(i + 1)) {
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
      cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      len = 3;
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    } else if ((c & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      len = 4;
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

// One node of a VS_VERSIONINFO tree: wLength, wValueLength, wType, szKey, padding, Value,
// padding, Children. `value_length` is in bytes for binary values and in characters for text.
struct VersionNode {
  std::u16string key;
  std::uint16_t type = 0;  // 0 binary, 1 text
  std::vector<std::uint8_t> value;
  std::uint16_t value_length = 0;
  std::vector<VersionNode> children;
};

void write_node(Blob& out, const VersionNode& node) {
  out.align(4);
  std::uint32_t start = out.u16(0);
  out.u16(node.value_length);
  out.u16(node.type);
  for (char16_t ch : node.key) out.u16(static_cast<std::uint16_t>(ch));
  out.u16(0);
  out.align(4);
  if (!node.value.empty()) out.put(node.value.data(), node.value.size());
  for (const auto& child : node.children) write_node(out, child);
  out.set_u16(start, static_cast<std::uint16_t>(out.size() - start));
}

VersionNode text_node(const std::u16string& key, const std::string& text) {
  VersionNode n{key, 1, {}, 0, {}};
  std::u16string v = utf8_to_utf16(text);
  v.push_back(0);
  n.value.resize(v.size() * 2);
  std::memcpy(n.value.data(), v.data(), n.value.size());
  n.value_length = static_cast<std::uint16_t>(v.size());
  return n;
}

std::vector<std::uint8_t> version_info(const std::string& product_version, const std::string& description) {
  auto parts = version_parts(product_version);
  std::uint32_t ms = (std::uint32_t{parts[0]} << 16) | parts[1];
  std::uint32_t ls = (std::uint32_t{parts[2]} << 16) | parts[3];
  // VS_FIXEDFILEINFO: signature, struct version, file and product versions, flags, OS, type.
  const std::array<std::uint32_t, 13> fixed{0xFEEF04BD, 0x00010000, ms,      ls, ms, ls, 0x3F,
                                            0,          0x00040004, 2 /*DLL*/, 0,  0,  0};
  VersionNode root{u"VS_VERSION_INFO", 0, {}, 52, {}};
  root.value.resize(52);
  std::memcpy(root.value.data(), fixed.data(), 52);

  VersionNode table{u"040904b0", 1, {}, 0, {}};
  table.children.push_back(text_node(u"CompanyName", "Tallowick test bench"));
  table.children.push_back(text_node(u"FileDescription", description));
  table.children.push_back(text_node(u"FileVersion", product_version));
  table.children.push_back(text_node(u"InternalName", "game_plugin"));
  table.children.push_back(text_node(u"OriginalFilename", "game_plugin.dll"));
  table.children.push_back(text_node(u"ProductVersion", product_version));
  VersionNode strings{u"StringFileInfo", 1, {}, 0, {table}};

  VersionNode translation{u"Translation", 0, {0x09, 0x04, 0xB0, 0x04}, 4, {}};  // 0x0409, 1200
  VersionNode vars{u"VarFileInfo", 1, {}, 0, {translation}};
  root.children = {strings, vars};

  Blob out;
  write_node(out, root);
  return std::move(out.bytes());
}

struct Resource {
  std::uint32_t type;
  std::uint32_t id;
  std::vector<std::uint8_t> data;
};

// .rsrc: a three-level directory (type, id, language 0x0409) over the given resources, which
// must come in ascending type order as the format wants. `rva` is where .rsrc will lie.
std::vector<std::uint8_t> resource_section(std::uint32_t rva, const std::vector<Resource>& resources) {
  Blob out;
  const auto n = static_cast<std::uint32_t>(resources.size());
  auto directory_header = [&](std::uint32_t entries) {
    out.zeros(12);  // characteristics, time stamp, major and minor version
    out.u16(0);     // named entries
    out.u16(static_cast<std::uint16_t>(entries));
  };
  // Offsets: root (16 + 8n), then per resource an id level and a language level (24 each), then
  // the data entries (16 each), then the data.
  const std::uint32_t levels = 16 + 8 * n;
  const std::uint32_t entries = levels + 48 * n;
  directory_header(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    out.u32(resources[i].type);
    out.u32(0x80000000u | (levels + 48 * i));
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    directory_header(1);
    out.u32(resources[i].id);
    out.u32(0x80000000u | (levels + 48 * i + 24));
    directory_header(1);
    out.u32(0x0409);
    out.u32(entries + 16 * i);
  }
  std::uint32_t data_at = entries + 16 * n;
  for (const Resource& r : resources) {
    out.u32(rva + data_at);  // data entry: RVA, size, code page, reserved
    out.u32(static_cast<std::uint32_t>(r.data.size()));
    out.u32(0);
    out.u32(0);
    data_at += (static_cast<std::uint32_t>(r.data.size()) + 7) & ~7u;
  }
  for (const Resource& r : resources) {
    out.put(r.data.data(), r.data.size());
    out.align(8);
  }
  return std::move(out.bytes());
}

// A string table block (RT_STRING): 16 counted UTF-16 strings, here the first one set.
std::vector<std::uint8_t> string_table(const std::string& first) {
  Blob out;
  std::u16string text = utf8_to_utf16(first);
  out.u16(static_cast<std::uint16_t>(text.size()));
  for (char16_t ch : text) out.u16(static_cast<std::uint16_t>(ch));
  for (int i = 1; i < 16; ++i) out.u16(0);
  return std::move(out.bytes());
}

std::vector<std::uint8_t> manifest() {
  const std::string xml =
      "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\r\n"
      "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'>\r\n"
      "</assembly>\r\n";
  return std::vector<std::uint8_t>(xml.begin(), xml.end());
}

// The classes to lay out: the listed ones in order, then bases that were not listed.
std::vector<ClassSpec> complete_classes(const ImageSpec& spec) {
  std::vector<ClassSpec> all = spec.classes;
  std::set<std::string> names;
  for (const auto& c : all) {
    if (!names.insert(c.name).second) throw std::invalid_argument("duplicate class " + c.name);
    if (c.slots == 0 || c.slots > 64) throw std::invalid_argument("bad slot count for " + c.name);
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].base && !names.count(*all[i].base)) {
      names.insert(*all[i].base);
      all.push_back(ClassSpec{*all[i].base, std::nullopt, true, 2, std::nullopt});
    }
  }
  return all;
}

// The base chain of a class, the class itself first.
std::vector<std::size_t> chain_of(const std::vector<ClassSpec>& all, std::size_t idx) {
  std::vector<std::size_t> chain{idx};
  while (all[chain.back()].base) {
    auto it = std::find_if(all.begin(), all.end(), [&](const ClassSpec& c) { return c.name == *all[chain.back()].base; });
    chain.push_back(static_cast<std::size_t>(it - all.begin()));
    if (chain.size() > all.size()) throw std::invalid_argument("class hierarchy cycle at " + all[idx].name);
  }
  return chain;
}

}  // namespace

std::vector<std::uint16_t> version_parts(const std::string& text) {
  std::vector<std::uint16_t> parts;
  std::size_t i = 0;
  while (i < text.size() && parts.size() < 4) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::uint32_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = std::min<std::uint32_t>(v * 10 + static_cast<std::uint32_t>(text[i] - '0'), 0xFFFF);
      ++i;
    }
    parts.push_back(static_cast<std::uint16_t>(v));
  }
  parts.resize(4, 0);
  return parts;
}

BuiltImage build_image(const ImageSpec& spec) {
  const std::vector<ClassSpec> classes = complete_classes(spec);
  std::array<Blob, kSecCount> blob;
  std::vector<Patch> patches;
  auto ref_field = [&](Sec where, std::uint32_t at, Ref target, bool absolute) {
    patches.push_back(Patch{where, at, target, absolute});
  };

  // .text: an entry point (mov eax, 1; ret) and one 16-byte stub per virtual function.
  Blob& text = blob[kText];
  const std::uint8_t entry[] = {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3};
  text.put(entry, sizeof entry);
  text.align(16, 0xCC);
  std::vector<std::vector<std::uint32_t>> stubs(classes.size());
  for (std::size_t ci = 0; ci < classes.size(); ++ci) {
    for (std::uint32_t s = 0; s < classes[ci].slots; ++s) {
      const std::uint8_t body[] = {0x48, 0x31, 0xC0, 0xC3};  // xor rax, rax; ret
      stubs[ci].push_back(text.put(body, sizeof body));
      text.align(16, 0xCC);
    }
  }
  const std::uint32_t text_rva = kPageSize;
  const std::uint32_t rdata_rva = spec.rdata_rva ? *spec.rdata_rva : text_rva + align_up(text.size(), kPageSize);
  if (rdata_rva % kPageSize != 0 || rdata_rva < text_rva + align_up(text.size(), kPageSize)) {
    throw std::invalid_argument("image layout: .rdata start overlaps .text");
  }

  // .data: the payload, then the type descriptors (type_info table, spare, decorated name).
  Blob& data = blob[kData];
  if (!spec.data_payload.empty()) data.put(spec.data_payload.data(), spec.data_payload.size());
  Blob& rdata = blob[kRdata];
  rdata.u64(0);  // type_info's table: two functions, no locator
  const Ref type_info_vtable{kRdata, rdata.size()};
  for (int s = 0; s < 2; ++s) ref_field(kRdata, rdata.u64(0), Ref{kText, stubs.empty() ? 0 : stubs[0][0]}, true);

  std::vector<Ref> td(classes.size()), col(classes.size()), chd(classes.size()), bcd(classes.size());
  for (std::size_t ci = 0; ci < classes.size(); ++ci) {
    if (!classes[ci].rtti) continue;
    data.align(16);
    td[ci] = Ref{kData, data.size()};
    ref_field(kData, data.u64(0), type_info_vtable, true);
    data.u64(0);
    std::string decorated = ".?AV" + classes[ci].name + "@@";
    data.put(decorated.c_str(), decorated.size() + 1);
  }

  // .rdata: complete object locators, hierarchy descriptors, base class arrays and descriptors.
  for (std::size_t ci = 0; ci < classes.size(); ++ci) {
    if (!classes[ci].rtti) continue;
    rdata.align(8);
    col[ci] = Ref{kRdata, rdata.size()};
    rdata.u32(1);  // signature (64-bit form)
    rdata.u32(0);  // offset of this table in the complete object
    rdata.u32(0);  // constructor displacement offset
    ref_field(kRdata, rdata.u32(0), td[ci], false);
    chd[ci] = Ref{kRdata, 0};  // patched below once the descriptor exists
    rdata.u32(0);              // class hierarchy descriptor
    ref_field(kRdata, rdata.u32(0), col[ci], false);
  }
  std::vector<std::vector<std::size_t>> chains(classes.size());
  for (std::size_t ci = 0; ci < classes.size(); ++ci) {
    if (!classes[ci].rtti) continue;
    chains[ci] = chain_of(classes, ci);
    for (std::size_t b : chains[ci]) {
      if (!classes[b].rtti) throw std::invalid_argument("base class without RTTI: " + classes[b].name);
    }
    rdata.align(8);
    chd[ci] = Ref{kRdata, rdata.size()};
    rdata.u32(0);  // signature
    rdata.u32(0);  // attributes: single, non-virtual inheritance
    rdata.u32(static_cast<std::uint32_t>(chains[ci].size()));
    rdata.u32(0);  // base class array, patched below
    ref_field(kRdata, col[ci].off + 16, chd[ci], false);
  }
  for (std::size_t ci = 0; ci < classes.size(); ++ci) {
    if (!classes[ci].rtti) continue;
    rdata.align(4);
    bcd[ci] = Ref{kRdata, rdata.size()};
    ref_field(kRdata, rdata.u32(0), td[ci], false);
    rdata.u32(static_cast<std::uint32_t>(chains[ci].size() - 1));  // contained bases
    rdata.u32(0);                                                  // mdisp
    rdata.u32(0xFFFFFFFF);                                         // pdisp
    rdata.u32(0);                                                  // vdisp
    rdata.u32(0x40);                                               // has a hierarchy descriptor
    ref_field(kRdata, rdata.u32(0), chd[ci], false);
  }
  for (std::size_t ci = 0; ci < classes.size(); ++ci) {
    if (!classes[ci].rtti) continue;
    rdata.align(8);
    ref_field(kRdata, chd[ci].off + 12, Ref{kRdata, rdata.size()}, false);
    for (std::size_t b : chains[ci]) ref_field(kRdata, rdata.u32(0), bcd[b], false);
    rdata.u32(0);
  }

  // Virtual tables: the free ones in class order, then those at fixed places.
  std::vector<std::uint32_t> vtable_off(classes.size(), 0);
  auto write_vtable = [&](std::size_t ci) {
    if (classes[ci].rtti) ref_field(kRdata, rdata.u64(0), col[ci], true);
    vtable_off[ci] = rdata.size();
    for (std::uint32_t s : stubs[ci]) ref_field(kRdata, rdata.u64(0), Ref{kText, s}, true);
  };
  for (std::size_t ci = 0; ci < classes.size(); ++ci) {
    if (classes[ci].vtable_rva) continue;
    rdata.align(16);
    if (classes[ci].rtti) rdata.zeros(8);  // keeps the first slot 16-aligned like MSVC
    write_vtable(ci);
  }
  std::vector<std::size_t> fixed;
  for (std::size_t ci = 0; ci < classes.size(); ++ci) {
    if (classes[ci].vtable_rva) fixed.push_back(ci);
  }
  std::sort(fixed.begin(), fixed.end(), [&](std::size_t a, std::size_t b) { return *classes[a].vtable_rva < *classes[b].vtable_rva; });
  for (std::size_t ci : fixed) {
    std::uint32_t at = *classes[ci].vtable_rva;
    std::uint32_t slot = classes[ci].rtti ? 8 : 0;
    if (at % 8 != 0 || at < rdata_rva + slot) throw std::invalid_argument("fixed table outside .rdata: " + classes[ci].name);
    rdata.pad_to(at - rdata_rva - slot);
    write_vtable(ci);
  }
  rdata.align(kPageSize);  // whole pages, so a loader may map them straight from the file

  // Section RVAs and sizes.
  std::array<std::uint32_t, kSecCount> rva{};
  std::array<std::uint32_t, kSecCount> vsize{};
  rva[kText] = text_rva;
  vsize[kText] = rdata_rva - text_rva;
  rva[kRdata] = rdata_rva;
  vsize[kRdata] = rdata.size();
  rva[kData] = rdata_rva + align_up(vsize[kRdata], kPageSize);
  data.align(16);
  vsize[kData] = std::max<std::uint32_t>(std::max<std::uint32_t>(data.size(), 16),
                                         spec.min_size_of_image > rva[kData] ? spec.min_size_of_image - rva[kData] : 0);
  rva[kRsrc] = rva[kData] + align_up(vsize[kData], kPageSize);
  const bool has_rsrc = spec.product_version.has_value();
  if (has_rsrc) {
    // A string table before and a manifest after the version, as linked DLLs carry them: the
    // version is never simply the first resource.
    blob[kRsrc].bytes() = resource_section(rva[kRsrc], {{6 /*RT_STRING*/, 1, string_table(spec.file_description)},
                                                        {16 /*RT_VERSION*/, 1, version_info(*spec.product_version, spec.file_description)},
                                                        {24 /*RT_MANIFEST*/, 2, manifest()}});
    vsize[kRsrc] = blob[kRsrc].size();
    blob[kRsrc].align(kPageSize);
  }

  BuiltImage out;
  out.image_base = spec.image_base;
  for (const Patch& p : patches) {
    std::uint32_t target = rva[p.target.sec] + p.target.off;
    if (p.absolute) {
      blob[p.where].set_u64(p.at, spec.image_base + target);
      out.absolute_pointers.push_back(rva[p.where] + p.at);
    } else {
      blob[p.where].set_u32(p.at, target);
    }
  }
  std::sort(out.absolute_pointers.begin(), out.absolute_pointers.end());

  // Base relocations (.reloc): one block per page holding absolute addresses, each entry a
  // 64-bit fix-up (type 10) at its offset in the page, blocks padded to 4 bytes.
  const bool has_reloc = spec.relocatable;
  std::uint32_t reloc_size = 0;
  if (has_reloc) {
    rva[kReloc] = has_rsrc ? rva[kRsrc] + align_up(vsize[kRsrc], kPageSize) : rva[kRsrc];
    Blob& reloc = blob[kReloc];
    for (std::size_t i = 0; i < out.absolute_pointers.size();) {
      const std::uint32_t page = out.absolute_pointers[i] & ~(kPageSize - 1);
      const std::uint32_t block = reloc.u32(page);
      reloc.u32(0);
      for (; i < out.absolute_pointers.size() && (out.absolute_pointers[i] & ~(kPageSize - 1)) == page; ++i) {
        reloc.u16(static_cast<std::uint16_t>(0xA000 | (out.absolute_pointers[i] - page)));
      }
      reloc.align(4);
      reloc.set_u32(block + 4, reloc.size() - block);
    }
    if (reloc.size() == 0) reloc.zeros(8);  // an empty table still holds one (empty) block header
    reloc_size = reloc.size();
    vsize[kReloc] = reloc_size;
  }

  // File layout: headers, .text, .rdata (page-aligned), .data, .rsrc (page-aligned), .reloc.
  std::vector<int> present = {kText, kRdata, kData};
  if (has_rsrc) present.push_back(kRsrc);
  if (has_reloc) present.push_back(kReloc);
  const int nsec = static_cast<int>(present.size());
  const std::uint32_t pe_off = 0x80;
  const std::uint32_t opt_size = 240;
  const std::uint32_t headers_end = pe_off + 4 + 20 + opt_size + 40 * nsec;
  out.size_of_headers = align_up(headers_end, kFileAlignment);
  const char* names[kSecCount] = {".text", ".rdata", ".data", ".rsrc", ".reloc"};
  const std::uint32_t characteristics[kSecCount] = {kSectionCode, kSectionReadOnly, kSectionReadWrite, kSectionReadOnly,
                                                    kSectionRelocations};
  std::uint32_t file_pos = out.size_of_headers;
  for (int s : present) {
    blob[s].align(kFileAlignment);
    if (s == kRdata || s == kRsrc) file_pos = align_up(file_pos, kPageSize);
    out.sections.push_back(SectionInfo{names[s], rva[s], vsize[s], file_pos, blob[s].size(), characteristics[s]});
    file_pos += blob[s].size();
  }
  const SectionInfo& last = out.sections.back();
  out.size_of_image = last.rva + align_up(last.virtual_size, kPageSize);

  Blob file;
  // DOS header and stub.
  file.u16(0x5A4D);
  const std::uint16_t dos_fields[] = {0x90, 3, 0, 4, 0, 0xFFFF, 0, 0xB8, 0, 0, 0, 0x40};
  for (std::uint16_t f : dos_fields) file.u16(f);
  file.pad_to(0x3C);
  file.u32(pe_off);
  const std::uint8_t stub[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
  file.put(stub, sizeof stub);
  const char message[] = "This program cannot be run in DOS mode.\r\r\n$";
  file.put(message, sizeof message - 1);
  file.pad_to(pe_off);
  // NT headers: signature, file header, PE32+ optional header.
  file.u32(0x00004550);
  file.u16(0x8664);  // AMD64
  file.u16(static_cast<std::uint16_t>(nsec));
  file.u32(0x67A1C3E0);  // time stamp
  file.u32(0);
  file.u32(0);
  file.u16(static_cast<std::uint16_t>(opt_size));
  file.u16(0x2022);  // executable image, large address aware, DLL
  const std::uint32_t opt_start = file.u16(0x20B);
  file.put("\x0E\x26", 2);  // linker 14.38
  file.u32(blob[kText].size());
  file.u32(blob[kRdata].size() + blob[kData].size() + blob[kRsrc].size());
  file.u32(0);
  file.u32(text_rva);  // entry point: the first bytes of .text
  file.u32(text_rva);
  file.u64(spec.image_base);
  file.u32(kPageSize);
  file.u32(kFileAlignment);
  const std::uint16_t versions[] = {6, 0, 0, 0, 6, 0};  // OS, image, subsystem
  for (std::uint16_t v : versions) file.u16(v);
  file.u32(0);
  file.u32(out.size_of_image);
  file.u32(out.size_of_headers);
  file.u32(0);       // checksum
  file.u16(2);       // Windows GUI
  file.u16(0x0120);  // high-entropy VA, NX compatible
  file.u64(0x100000);
  file.u64(0x1000);
  file.u64(0x100000);
  file.u64(0x1000);
  file.u32(0);
  file.u32(16);
  for (int d = 0; d < 16; ++d) {
    if (d == 2 && has_rsrc) {
      file.u32(rva[kRsrc]);
      file.u32(vsize[kRsrc]);
    } else if (d == 5 && has_reloc) {
      file.u32(rva[kReloc]);
      file.u32(reloc_size);
    } else {
      file.u64(0);
    }
  }
  if (file.size() != opt_start + opt_size) throw std::logic_error("optional header size");
  for (const SectionInfo& s : out.sections) {
    char name[8] = {};
    std::memcpy(name, s.name.data(), s.name.size());
    file.put(name, 8);
    file.u32(s.virtual_size);
    file.u32(s.rva);
    file.u32(s.raw_size);
    file.u32(s.raw_offset);
    file.zeros(12);
    file.u32(s.characteristics);
  }
  for (int i = 0; i < nsec; ++i) {
    file.pad_to(out.sections[i].raw_offset);
    file.put(blob[present[i]].bytes().data(), blob[present[i]].size());
  }
  out.file = std::move(file.bytes());

  for (std::size_t ci = 0; ci < classes.size(); ++ci) {
    ClassRvas r;
    r.vtable = rva[kRdata] + vtable_off[ci];
    if (classes[ci].rtti) {
      r.type_descriptor = rva[kData] + td[ci].off;
      r.locator = rva[kRdata] + col[ci].off;
      r.hierarchy = rva[kRdata] + chd[ci].off;
    }
    out.classes[classes[ci].name] = r;
  }
  return out;
}

}  // namespace fmsim
