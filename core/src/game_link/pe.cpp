// pe.cpp — reads PE32+ (and PE32) headers, maps file offsets and RVAs through the section table, and finds
// the product version in the version resource. Usually the input is the game module file (tens of
// megabytes, read once) or its header page read from game memory; at worst it is a hostile file
// made to trip a parser. Every field is read with read_at (bounds-checked, 64-bit offsets that
// cannot wrap), walks are bounded by counts that are checked against the buffer, and every
// failure is an error or none.
#include "fm_core/game_link/pe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace fm_core {
namespace {

constexpr std::uint64_t kLfanewOffset = 0x3C;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint32_t kResourceTypeVersion = 16;
constexpr std::uint32_t kVersionInfoId = 1;
constexpr std::uint32_t kSubdirectoryBit = 0x8000'0000;
constexpr std::uint64_t kHeaderReadBytes = 64 * 1024;
constexpr std::uint64_t kMaxResourceSectionBytes = 256ULL * 1024 * 1024;

// A window on a file: `data` holds the file's bytes from offset `origin` on. A whole image in
// memory is the window with origin 0. Reads outside the window fail.
struct FileWindow {
  Bytes data;
  std::uint64_t origin = 0;

  template <class T>
  Result<T> read(std::uint64_t file_offset) const {
    if (file_offset < origin) return fail("read past end");
    const std::uint64_t rel = file_offset - origin;
    if (rel > data.size()) return fail("read past end");
    return read_at<T>(data, static_cast<std::size_t>(rel));
  }
  Result<Bytes> slice(std::uint64_t file_offset, std::uint64_t length) const {
    if (file_offset < origin) return fail("slice past end");
    const std::uint64_t rel = file_offset - origin;
    if (rel > data.size() || data.size() - rel < length) return fail("slice past end");
    return data.subspan(static_cast<std::size_t>(rel), static_cast<std::size_t>(length));
  }
};

PeSection read_section_entry(Bytes image, std::size_t entry) {
  PeSection s;
  s.virtual_size = read_or<std::uint32_t>(image, entry + 8);
  s.virtual_address = read_or<std::uint32_t>(image, entry + 12);
  s.raw_size = read_or<std::uint32_t>(image, entry + 16);
  s.raw_pointer = read_or<std::uint32_t>(image, entry + 20);
  return s;
}

// The section table of `count` entries at `table`, which must lie wholly inside `image`.
Result<std::vector<PeSection>> read_section_table(Bytes image, std::uint64_t table,
                                                  std::uint64_t count) {
  const std::uint64_t bytes = count * 40;  // count is at most 0xFFFF: cannot wrap
  if (table > image.size() || image.size() - table < bytes) return fail("truncated PE headers");
  std::vector<PeSection> sections;
  sections.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    sections.push_back(read_section_entry(image, static_cast<std::size_t>(table + 40 * i)));
  }
  return sections;
}

// ---- Version resource ------------------------------------------------------------------------

// One node of the version-information tree: wLength, wValueLength, wType, a zero-terminated
// UTF-16 key, then the value and the children, each aligned to 4 bytes from the block's start.
struct VersionNode {
  std::size_t begin = 0;
  std::size_t end = 0;  // begin + wLength, inside the parent
  std::u16string key;
  std::size_t value_begin = 0;
  std::uint16_t value_length = 0;  // bytes for binary values, UTF-16 units for text values
  std::uint16_t type = 0;          // 1: text
  std::size_t children_begin = 0;
};

std::size_t align4(std::size_t v) { return (v + 3) & ~std::size_t{3}; }

// The node at `at` in `block`, which must end at or before `limit`.
std::optional<VersionNode> read_version_node(Bytes block, std::size_t at, std::size_t limit) {
  auto length = read_at<std::uint16_t>(block, at);
  auto value_length = read_at<std::uint16_t>(block, at + 2);
  auto type = read_at<std::uint16_t>(block, at + 4);
  if (!length || !value_length || !type) return std::nullopt;
  if (*length < 6 || limit < at || limit - at < *length) return std::nullopt;
  VersionNode node;
  node.begin = at;
  node.end = at + *length;
  node.value_length = *value_length;
  node.type = *type;
  std::size_t pos = at + 6;
  for (;;) {
    if (node.end - pos < 2) return std::nullopt;  // key not terminated inside the node
    const auto unit = read_or<std::uint16_t>(block, pos);
    pos += 2;
    if (unit == 0) break;
    node.key.push_back(static_cast<char16_t>(unit));
  }
  node.value_begin = std::min(align4(pos), node.end);
  const std::size_t value_bytes =
      node.type == 1 ? std::size_t{node.value_length} * 2 : std::size_t{node.value_length};
  node.children_begin = std::min(align4(node.value_begin + value_bytes), node.end);
  return node;
}

bool key_equals(std::u16string_view key, std::string_view ascii) {
  if (key.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char16_t a = key[i];
    char b = ascii[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != static_cast<unsigned char>(b)) return false;
  }
  return true;
}

// The first child of `parent` whose key is `name` (ASCII letters without case).
std::optional<VersionNode> find_child(Bytes block, const VersionNode& parent,
                                      std::string_view name) {
  std::size_t at = parent.children_begin;
  while (at < parent.end) {
    auto child = read_version_node(block, at, parent.end);
    if (!child) return std::nullopt;
    if (key_equals(child->key, name)) return child;
    at = align4(child->end);  // wLength >= 6: always moves on
  }
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_trimmed_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// UTF-16 units to code points; an unpaired surrogate becomes U+FFFD.
std::u32string decode_utf16(std::u16string_view units) {
  std::u32string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

std::optional<std::string> trimmed_utf8(std::u16string_view units) {
  const std::u32string cps = decode_utf16(units);
  std::size_t first = 0;
  std::size_t last = cps.size();
  while (first < last && is_trimmed_space(cps[first])) ++first;
  while (last > first && is_trimmed_space(cps[last - 1])) --last;
  if (first == last) return std::nullopt;
  std::string out;
  for (std::size_t i = first; i < last; ++i) append_utf8(out, cps[i]);
  return out;
}

std::string hex4(std::uint16_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, v = static_cast<std::uint16_t>(v >> 4)) s[i] = kDigits[v & 0xF];
  return s;
}

// The product version inside one version-information block.
std::optional<std::string> product_version_in_block(Bytes block) {
  auto root = read_version_node(block, 0, block.size());
  if (!root) return std::nullopt;

  auto var_info = find_child(block, *root, "VarFileInfo");
  if (!var_info) return std::nullopt;
  auto translation = find_child(block, *var_info, "Translation");
  if (!translation) return std::nullopt;
  const std::size_t translation_bytes =
      translation->type == 1 ? std::size_t{translation->value_length} * 2
                             : translation->value_length;
  if (translation_bytes <= 3 || translation->end - translation->value_begin < 4) {
    return std::nullopt;
  }
  const auto lang_cp = read_or<std::uint32_t>(block, translation->value_begin);
  const std::string table_key = hex4(static_cast<std::uint16_t>(lang_cp & 0xFFFF)) +
                                hex4(static_cast<std::uint16_t>(lang_cp >> 16));

  auto string_info = find_child(block, *root, "StringFileInfo");
  if (!string_info) return std::nullopt;
  auto table = find_child(block, *string_info, table_key);
  if (!table) return std::nullopt;
  auto product = find_child(block, *table, "ProductVersion");
  if (!product) return std::nullopt;

  // The text's length in units, as the value length gives it (units for text values, bytes for
  // binary ones), never past the node's end.
  std::size_t units = product->type == 1 ? product->value_length : product->value_length / 2;
  units = std::min(units, (product->end - product->value_begin) / 2);
  if (units < 2) return std::nullopt;
  std::u16string text;
  for (std::size_t i = 0; i < units; ++i) {
    const auto unit = read_or<std::uint16_t>(block, product->value_begin + 2 * i);
    if (unit == 0) break;
    text.push_back(static_cast<char16_t>(unit));
  }
  return trimmed_utf8(text);
}

struct ResourceEntry {
  std::uint32_t name = 0;
  std::uint32_t offset = 0;
};

// The entries of the resource directory at `dir` (an offset from the resource root `root`).
std::optional<std::vector<ResourceEntry>> read_resource_directory(const FileWindow& file,
                                                                  std::uint64_t root,
                                                                  std::uint32_t dir) {
  const std::uint64_t at = root + dir;
  auto named = file.read<std::uint16_t>(at + 12);
  auto ids = file.read<std::uint16_t>(at + 14);
  if (!named || !ids) return std::nullopt;
  const std::uint64_t count = std::uint64_t{*named} + *ids;  // at most 131070
  auto table = file.slice(at + 16, count * 8);
  if (!table) return std::nullopt;
  std::vector<ResourceEntry> entries(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    entries[i].name = read_or<std::uint32_t>(*table, i * 8);
    entries[i].offset = read_or<std::uint32_t>(*table, i * 8 + 4);
  }
  return entries;
}

// The version-information block: type 16, name 1 (else the first name), the first language.
std::optional<Bytes> find_version_block(const FileWindow& file, const PeHeaders& headers) {
  if (headers.resource_rva == 0) return std::nullopt;
  auto root = rva_to_file_offset(headers.sections, headers.resource_rva, 16);
  if (!root) return std::nullopt;

  auto types = read_resource_directory(file, *root, 0);
  if (!types) return std::nullopt;
  std::optional<std::uint32_t> names_dir;
  for (const auto& e : *types) {
    if (e.name == kResourceTypeVersion && (e.offset & kSubdirectoryBit)) {
      names_dir = e.offset & ~kSubdirectoryBit;
      break;
    }
  }
  if (!names_dir) return std::nullopt;

  auto names = read_resource_directory(file, *root, *names_dir);
  if (!names || names->empty()) return std::nullopt;
  ResourceEntry chosen = names->front();
  for (const auto& e : *names) {
    if (e.name == kVersionInfoId) {
      chosen = e;
      break;
    }
  }
  if (!(chosen.offset & kSubdirectoryBit)) return std::nullopt;

  auto langs = read_resource_directory(file, *root, chosen.offset & ~kSubdirectoryBit);
  if (!langs || langs->empty() || (langs->front().offset & kSubdirectoryBit)) return std::nullopt;

  const std::uint64_t data_entry = *root + langs->front().offset;
  auto data_rva = file.read<std::uint32_t>(data_entry);
  auto data_size = file.read<std::uint32_t>(data_entry + 4);
  if (!data_rva || !data_size) return std::nullopt;
  auto data_offset = rva_to_file_offset(headers.sections, *data_rva, *data_size);
  if (!data_offset) return std::nullopt;
  auto block = file.slice(*data_offset, *data_size);
  if (!block) return std::nullopt;
  return *block;
}

std::optional<std::string> product_version_in_window(const FileWindow& file,
                                                     const PeHeaders& headers) {
  auto block = find_version_block(file, headers);
  if (!block) return std::nullopt;
  return product_version_in_block(*block);
}

// Reads up to `length` bytes at `offset`; fewer only at the end of the file.
Result<std::vector<std::byte>> pread_bytes(int fd, std::uint64_t offset, std::uint64_t length) {
  std::vector<std::byte> out(length);
  std::uint64_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out.data() + done, length - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  out.resize(done);
  return out;
}

}  // namespace

Result<PeLayout> read_pe_layout(Bytes image) {
  auto lfanew = read_at<std::uint32_t>(image, kLfanewOffset);
  if (!lfanew) return fail("truncated PE headers");
  const std::uint64_t p = *lfanew;
  auto count = read_at<std::uint16_t>(image, p + 6);
  auto opt_size = read_at<std::uint16_t>(image, p + 20);
  auto image_base = read_at<std::uint64_t>(image, p + 48);
  if (!count || !opt_size || !image_base) return fail("truncated PE headers");
  auto sections = read_section_table(image, p + 24 + *opt_size, *count);
  if (!sections) return fail(std::move(sections).error());
  return PeLayout{*image_base, std::move(*sections)};
}

Result<PeHeaders> parse_pe_headers(Bytes image) {
  auto mz = read_at<std::uint16_t>(image, 0);
  if (!mz || *mz != 0x5A4D) return fail("not a PE image", "no MZ header");
  auto lfanew = read_at<std::uint32_t>(image, kLfanewOffset);
  if (!lfanew) return fail("truncated PE headers");
  const std::uint64_t p = *lfanew;
  if (p > image.size()) return fail("truncated PE headers");
  auto signature = read_at<std::uint32_t>(image, p);
  if (!signature) return fail("truncated PE headers");
  if (*signature != 0x0000'4550) return fail("not a PE image", "no PE signature");
  auto count = read_at<std::uint16_t>(image, p + 6);
  auto opt_size = read_at<std::uint16_t>(image, p + 20);
  if (!count || !opt_size) return fail("truncated PE headers");
  if (*count > kMaxPeSections) return fail("not a PE image", "too many sections");
  if (*opt_size < 96) return fail("not a PE image", "optional header too small");

  const std::uint64_t opt = p + 24;
  auto magic = read_at<std::uint16_t>(image, opt);
  if (!magic) return fail("truncated PE headers");
  if (*magic != kPe32PlusMagic && *magic != kPe32Magic) return fail("not a PE image", "bad magic");
  auto optional_header = slice(image, opt, *opt_size);
  if (!optional_header) return fail("truncated PE headers");

  // The two forms differ in the width of ImageBase and where the data directories start.
  const bool plus = *magic == kPe32PlusMagic;
  const std::size_t directories_at = plus ? 112 : 96;
  PeHeaders h;
  h.pe32_plus = plus;
  h.image_base = plus ? read_or<std::uint64_t>(*optional_header, 24)
                      : read_or<std::uint32_t>(*optional_header, 28);
  h.size_of_image = read_or<std::uint32_t>(*optional_header, 56);
  h.size_of_headers = read_or<std::uint32_t>(*optional_header, 60);
  const auto directories = read_or<std::uint32_t>(*optional_header, directories_at - 4);
  if (directories > 2) {
    // Absent when the optional header is too short to hold the entry.
    h.resource_rva = read_or<std::uint32_t>(*optional_header, directories_at + 16);
    h.resource_size = read_or<std::uint32_t>(*optional_header, directories_at + 20);
  }
  auto sections = read_section_table(image, opt + *opt_size, *count);
  if (!sections) return fail(std::move(sections).error());
  h.sections = std::move(*sections);
  return h;
}

std::optional<std::uint32_t> file_offset_to_rva(std::span<const PeSection> sections,
                                                std::uint64_t offset) {
  for (const auto& s : sections) {
    const std::uint32_t end = s.raw_pointer + s.raw_size;  // 32-bit sum, as the format has it
    if (s.raw_pointer <= offset && offset < end) {
      return static_cast<std::uint32_t>(offset - s.raw_pointer + s.virtual_address);
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> rva_to_file_offset(std::span<const PeSection> sections,
                                                std::uint32_t rva, std::uint32_t length) {
  for (const auto& s : sections) {
    if (rva < s.virtual_address) continue;
    const std::uint64_t within = rva - s.virtual_address;
    if (within >= s.raw_size || s.raw_size - within < length) continue;
    return std::uint64_t{s.raw_pointer} + within;
  }
  return std::nullopt;
}

std::optional<std::string> pe_product_version(Bytes image) {
  auto headers = parse_pe_headers(image);
  if (!headers) return std::nullopt;
  return product_version_in_window(FileWindow{image, 0}, *headers);
}

std::optional<std::string> file_product_version(const std::string& path) {
  // The headers first, then only the section that holds the resources: the module file is large
  // and the version is read on every attach.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  auto head = pread_bytes(fd.get(), 0, kHeaderReadBytes);
  if (!head) return std::nullopt;
  auto headers = parse_pe_headers(*head);
  if (!headers || headers->resource_rva == 0) return std::nullopt;
  for (const auto& s : headers->sections) {
    if (headers->resource_rva < s.virtual_address ||
        headers->resource_rva - s.virtual_address >= s.raw_size) {
      continue;
    }
    if (s.raw_size > kMaxResourceSectionBytes) return std::nullopt;
    auto data = pread_bytes(fd.get(), s.raw_pointer, s.raw_size);
    if (!data) return std::nullopt;
    return product_version_in_window(FileWindow{*data, s.raw_pointer}, *headers);
  }
  return std::nullopt;
}

}  // namespace fm_core
