// rtti.cpp — the class lookup: from a class name to its virtual table's RVA, through the MSVC x64
// run-time type information in the game module's file. Three linear searches over the file:
//   1. the type descriptor, found by its decorated name ".?AV<class>@@\0" (the descriptor starts
//      16 bytes before the name);
//   2. the complete object locator of the primary table: signature 1, offset 0, constructor
//      displacement 0, then the descriptor's RVA (x64 locators hold image-relative offsets);
//   3. the slot that holds the locator's absolute address (the file's ImageBase + its RVA) at an
//      8-aligned file offset; the virtual table starts in the next slot.
// Each step's file offset is turned into an RVA through the section table; an offset outside every
// section's raw data fails that step. A miss reads the whole file (tens of megabytes), so the
// answers are cached per file state and class for the life of the process. Callers run on the
// blocking pool, sometimes while holding the journal lock; the cache lock is taken only for one
// look-up or one insert.
#include "fm_core/game_link/rtti.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "fm_core/game_link/pe.hpp"

namespace fm_core {
namespace {

struct CacheKey {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // last-write time
  std::string class_name;
  bool operator==(const CacheKey&) const = default;
};

struct CacheKeyHash {
  std::size_t operator()(const CacheKey& k) const noexcept {
    std::size_t h = std::hash<std::string>{}(k.path);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::uint64_t>{}(k.size));
    mix(std::hash<std::int64_t>{}(k.modified_ns));
    mix(std::hash<std::string>{}(k.class_name));
    return h;
  }
};

// The process-wide class-lookup cache. Entries are never removed; a changed file gets new keys.
struct LookupCache {
  std::mutex mutex;
  std::unordered_map<CacheKey, std::uint32_t, CacheKeyHash> entries;
};

LookupCache& lookup_cache() {
  static LookupCache cache;
  return cache;
}

std::string system_error_text(int err) { return std::strerror(err); }

Result<std::vector<std::byte>> read_whole_file(const std::string& path, std::uint64_t size_hint) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(system_error_text(errno));
  std::vector<std::byte> data;
  data.resize(size_hint);
  std::size_t done = 0;
  for (;;) {
    if (done == data.size()) data.resize(data.size() + 64 * 1024);  // the file grew meanwhile
    const ssize_t n = ::read(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  return data;
}

template <std::size_t N>
Bytes as_bytes_of(const std::array<std::uint8_t, N>& a) {
  return std::as_bytes(std::span(a));
}

std::array<std::uint8_t, 16> locator_pattern(std::uint32_t descriptor_rva) {
  std::array<std::uint8_t, 16> p{};
  p[0] = 1;  // signature 1, then offset 0 and constructor displacement 0
  for (int i = 0; i < 4; ++i) p[12 + i] = static_cast<std::uint8_t>(descriptor_rva >> (8 * i));
  return p;
}

std::array<std::uint8_t, 8> u64_pattern(std::uint64_t v) {
  std::array<std::uint8_t, 8> p{};
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return p;
}

}  // namespace

std::optional<std::size_t> find_first(Bytes buf, Bytes pattern, std::size_t from) {
  if (from > buf.size() || buf.size() - from < pattern.size()) return std::nullopt;
  if (pattern.empty()) return from;
  const void* hit =
      ::memmem(buf.data() + from, buf.size() - from, pattern.data(), pattern.size());
  if (hit == nullptr) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const std::byte*>(hit) - buf.data());
}

Result<std::uint32_t> vtable_rva_in_image(Bytes image, std::string_view class_name) {
  auto layout = read_pe_layout(image);
  if (!layout) return fail(std::move(layout).error());
  const auto& sections = layout->sections;

  std::string name = ".?AV";
  name.append(class_name);
  name.append("@@");
  name.push_back('\0');
  auto name_hit = find_first(image, std::as_bytes(std::span(name.data(), name.size())));
  if (!name_hit) return fail("type descriptor not found");
  // A name closer than 16 bytes to the file's start has no descriptor in any section.
  auto descriptor_rva = *name_hit >= 16 ? file_offset_to_rva(sections, *name_hit - 16)
                                        : std::nullopt;
  if (!descriptor_rva) return fail("type descriptor rva");

  auto locator_hit = find_first(image, as_bytes_of(locator_pattern(*descriptor_rva)));
  if (!locator_hit) return fail("COL not found");
  auto locator_rva = file_offset_to_rva(sections, *locator_hit);
  if (!locator_rva) return fail("COL rva");

  const auto reference = u64_pattern(layout->image_base + *locator_rva);
  std::size_t from = 0;
  std::optional<std::size_t> slot;
  while (auto hit = find_first(image, as_bytes_of(reference), from)) {
    if (*hit % 8 == 0) {
      slot = hit;
      break;
    }
    from = *hit + 8;  // occurrences never overlap: a misaligned hit hides what starts under it
  }
  if (!slot) return fail("vtable not found");
  auto slot_rva = file_offset_to_rva(sections, *slot);
  if (!slot_rva) return fail("vtable rva");
  return static_cast<std::uint32_t>(*slot_rva + 8);
}

Result<std::uint32_t> vtable_rva(const std::string& path, std::string_view class_name) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(system_error_text(errno));
  CacheKey key{path, static_cast<std::uint64_t>(st.st_size),
               std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
               std::string(class_name)};

  auto& cache = lookup_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
  }

  auto image = read_whole_file(path, key.size);
  if (!image) return fail(std::move(image).error());
  auto rva = vtable_rva_in_image(*image, class_name);
  if (!rva) return rva;

  std::lock_guard lock(cache.mutex);
  cache.entries.insert_or_assign(std::move(key), *rva);
  return rva;
}

Result<std::uint64_t> resolve_contract_vtable(const GameProcess& game) {
  auto rva = vtable_rva(game.dll_path, kContractClass);
  if (!rva) return fail("not_connected");
  return game.module_base + *rva;
}

}  // namespace fm_core
