// proc_maps.cpp — see proc_maps.hpp. A Wine process maps a few hundred files; each file's
// candidate bases cost one read of a header page, and choosing among several looks up each
// section address in that file's own mappings.
#include "fm_core/game_link/proc_maps.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include "fm_core/game_link/pe.hpp"

namespace fm_core {
namespace {

constexpr std::size_t kHeaderPage = 4096;

std::optional<std::uint64_t> parse_hex(std::string_view text) {
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<MapsEntry> parse_maps_line(std::string_view line) {
  auto next_field = [&line]() -> std::string_view {
    const auto begin = line.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    line.remove_prefix(begin);
    const auto end = std::min(line.find(' '), line.size());
    std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
  };
  const std::string_view range = next_field();
  const std::string_view perms = next_field();
  const std::string_view offset = next_field();
  next_field();  // device
  next_field();  // inode
  const auto dash = range.find('-');
  if (dash == std::string_view::npos || perms.size() < 4) return std::nullopt;
  const auto start = parse_hex(range.substr(0, dash));
  const auto end = parse_hex(range.substr(dash + 1));
  const auto off = parse_hex(offset);
  if (!start || !end || !off || *end < *start) return std::nullopt;
  MapsEntry m;
  m.start = *start;
  m.end = *end;
  std::copy_n(perms.begin(), 4, m.perms.begin());
  m.offset = *off;
  const auto path_begin = line.find_first_not_of(' ');
  if (path_begin != std::string_view::npos) m.path = std::string(line.substr(path_begin));
  return m;
}

// One candidate base of a file and how well the file's other mappings fit an image there.
struct Candidate {
  const MapsEntry* mapping = nullptr;
  std::optional<PeHeaders> headers;  // none: its first page could not be read
  bool consistent = true;  // no section address holds the file from another offset
  std::size_t matching_sections = 0;  // section addresses that hold the file from its offset

  // Better candidates first: consistent, more matching sections, lower.
  bool operator<(const Candidate& o) const {
    if (consistent != o.consistent) return consistent;
    if (matching_sections != o.matching_sections) return matching_sections > o.matching_sections;
    return mapping->start < o.mapping->start;
  }
};

// Checks, for each section with file contents, whether the file is mapped at base + RVA and from
// which offset.
void fit_sections(Candidate& c, std::span<const MapsEntry* const> file_maps) {
  for (const PeSection& s : c.headers->sections) {
    if (s.raw_size == 0) continue;
    const std::uint64_t addr = c.mapping->start + s.virtual_address;
    for (const MapsEntry* m : file_maps) {
      if (!m->holds(addr)) continue;
      if (m->offset + (addr - m->start) == s.raw_pointer) {
        ++c.matching_sections;
      } else {
        c.consistent = false;
      }
      break;
    }
  }
}

// The module entry of one file, or none when the file is loaded as no image.
std::optional<ModuleEntry> module_of(const std::string& path,
                                     std::span<const MapsEntry* const> file_maps,
                                     const MemoryReader& memory) {
  std::vector<Candidate> verified;
  const MapsEntry* unread = nullptr;  // the lowest candidate whose first page was unreadable
  bool any_read = false;
  for (const MapsEntry* m : file_maps) {
    if (m->offset != 0 || !m->is_private() || !m->readable()) continue;
    const auto page_size = std::min<std::uint64_t>(kHeaderPage, m->end - m->start);
    std::vector<std::byte> page(static_cast<std::size_t>(page_size));
    if (!memory.read(m->start, page)) {
      if (unread == nullptr || m->start < unread->start) unread = m;
      continue;
    }
    any_read = true;
    auto headers = parse_pe_headers(page);
    if (!headers) continue;
    Candidate c{m, std::move(*headers)};
    fit_sections(c, file_maps);
    verified.push_back(std::move(c));
  }

  const auto slash = path.rfind('/');
  ModuleEntry entry{path.substr(slash + 1), path, 0, 0};
  if (!verified.empty()) {
    const Candidate& best = *std::min_element(verified.begin(), verified.end());
    entry.base = best.mapping->start;
    entry.size = best.headers->size_of_image;
    if (entry.size != 0) return entry;
  } else if (unread != nullptr && !any_read) {
    entry.base = unread->start;
  } else {
    return std::nullopt;
  }
  // No size from the headers: the extent of the file's mappings from the base on.
  std::uint64_t end = entry.base;
  for (const MapsEntry* m : file_maps) end = std::max(end, m->end);
  entry.size = end - entry.base;
  return entry;
}

}  // namespace

std::vector<MapsEntry> parse_maps(std::string_view text) {
  std::vector<MapsEntry> out;
  while (!text.empty()) {
    const auto nl = std::min(text.find('\n'), text.size());
    if (auto m = parse_maps_line(text.substr(0, nl))) out.push_back(std::move(*m));
    text.remove_prefix(std::min(nl + 1, text.size()));
  }
  return out;
}

std::vector<ModuleEntry> modules_in_maps(std::span<const MapsEntry> maps,
                                         const MemoryReader& memory) {
  std::map<std::string_view, std::vector<const MapsEntry*>> files;
  for (const auto& m : maps) {
    if (!m.path.empty() && m.path.front() == '/') files[m.path].push_back(&m);
  }
  std::vector<ModuleEntry> out;
  for (const auto& [path, file_maps] : files) {
    if (auto entry = module_of(std::string(path), file_maps, memory)) {
      out.push_back(std::move(*entry));
    }
  }
  std::sort(out.begin(), out.end(),
            [](const ModuleEntry& a, const ModuleEntry& b) { return a.base < b.base; });
  return out;
}

}  // namespace fm_core
