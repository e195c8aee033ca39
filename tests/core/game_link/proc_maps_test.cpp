// proc_maps_test.cpp — the modules of a Linux process's memory map: maps texts of the Windows
// simulator under Wine (plain, relocated, with a data view of its DLL below the image), and made-up
// maps that put a private copy of the DLL's file below the image, show the DLL only as a data
// view, map it where no PE headers are, or cannot be read at all.
#include "fm_core/game_link/proc_maps.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <gtest/gtest.h>

#include "game.hpp"
#include "pe_image.hpp"

namespace {

using fm_core::MapsEntry;
using fm_core::ModuleEntry;

using Bytes = std::vector<std::uint8_t>;

// game_plugin.dll as the simulator writes it.
Bytes dll_file() {
  fmsim::World world;
  world.build = "27.0.1+2494687";
  return fmsim::build_image(fmsim::module_spec(world)).file;
}

void put_u32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
std::uint32_t get_u32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The relocatable form the Windows simulator loads when its preferred base is taken: one page of
// .reloc after .rsrc (file offset 0xb000), SizeOfImage one page larger.
Bytes relocatable_dll_file() {
  Bytes file = dll_file();
  const std::size_t pe = get_u32(file, 0x3C);
  const std::uint16_t count = static_cast<std::uint16_t>(file[pe + 6] | file[pe + 7] << 8);
  const std::size_t optional_size = file[pe + 20] | file[pe + 21] << 8;
  const std::size_t entry = pe + 24 + optional_size + 40u * count;
  std::memcpy(file.data() + entry, ".reloc\0\0", 8);
  put_u32(file, entry + 8, 0x200);       // VirtualSize
  put_u32(file, entry + 12, 0x5401000);  // VirtualAddress
  put_u32(file, entry + 16, 0x200);      // SizeOfRawData
  put_u32(file, entry + 20, 0xB000);     // PointerToRawData
  put_u32(file, entry + 36, 0x42000040);
  file[pe + 6] = static_cast<std::uint8_t>(count + 1);
  put_u32(file, pe + 24 + 56, get_u32(file, pe + 24 + 56) + 0x1000);  // SizeOfImage
  file.resize(0xB200);
  return file;
}

// A process's memory as its map says it is backed: a file-backed mapping holds its file's bytes
// (`dll`'s where the path ends in game_plugin.dll, zeros for every other file), an anonymous one
// zeros. A read outside the map, across two mappings or of a page without 'r' fails, as does
// every read when `readable` is false (no right to read the process).
class MappedMemory final : public fm_core::MemoryReader {
 public:
  MappedMemory(std::vector<MapsEntry> maps, Bytes dll, bool readable)
      : maps_(std::move(maps)), dll_(std::move(dll)), readable_(readable) {}
  fm_core::Status read(std::uint64_t addr, std::span<std::byte> out) const override {
    if (!readable_) return fm_core::fail("Operation not permitted");
    for (const MapsEntry& m : maps_) {
      if (!m.holds(addr) || m.end - addr < out.size() || !m.readable()) continue;
      std::fill(out.begin(), out.end(), std::byte{0});
      if (!m.path.ends_with("/game_plugin.dll")) return fm_core::ok();
      const std::uint64_t from = m.offset + (addr - m.start);
      if (from < dll_.size()) {
        const std::size_t n = std::min<std::size_t>(out.size(), dll_.size() - from);
        std::memcpy(out.data(), dll_.data() + from, n);
      }
      return fm_core::ok();
    }
    return fm_core::fail("Bad address");
  }

 private:
  std::vector<MapsEntry> maps_;
  Bytes dll_;
  bool readable_;
};

std::optional<ModuleEntry> game_module(const std::string& maps_text, const Bytes& dll = dll_file(),
                                       bool readable = true) {
  const auto maps = fm_core::parse_maps(maps_text);
  const auto modules = fm_core::modules_in_maps(maps, MappedMemory(maps, dll, readable));
  for (const auto& m : modules) {
    if (m.name == "game_plugin.dll") return m;
  }
  return std::nullopt;
}

// A maps text of the Windows simulator under Wine 8.0, recorded a moment after it was ready.
std::string recorded(const std::string& name) {
  std::ifstream in(std::string(TALLOWICK_SOURCE_DIR) + "/tests/core/game_link/data/wine/" + name);
  EXPECT_TRUE(in) << name;
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(ModulesInMaps, RecordedUnderWine) {
  const struct {
    const char* file;
    Bytes dll;
    std::uint64_t base;
    std::uint64_t size;
  } cases[] = {
      {"plain.maps", dll_file(), 0x390000000ULL, 0x5401000},
      // Preferred base taken: the loader moved the image and relocated it.
      {"relocated.maps", relocatable_dll_file(), 0x10a0000ULL, 0x5402000},
      // A shared view of the same file at 0x38fff0000, below the image, is passed over.
      {"dataview.maps", dll_file(), 0x390000000ULL, 0x5401000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto module = game_module(recorded(c.file), c.dll);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->base, c.base);
    EXPECT_EQ(module->size, c.size);
    EXPECT_EQ(module->path, "/tmp/tallowick-wine/game/game_plugin.dll");
  }
}

// Made-up maps around one image at 0x390000000 whose .rdata and .rsrc first pages come from the
// file at their own offsets (as Wine maps them).
constexpr const char* kDll = "/home/a user/Games/FM/game_plugin.dll";

std::string image_lines(const char* header_perms = "r--p") {
  return std::string("390000000-390001000 ") + header_perms + " 00000000 fe:01 77 " + kDll + "\n" +
         "390001000-394a00000 r-xp 00000000 00:00 0 \n"
         "394a00000-394a01000 r--p 00001000 fe:01 77 " + kDll + "\n" +
         "394a01000-395400000 rw-p 00000000 00:00 0 \n"
         "395400000-395401000 r--p 0000a000 fe:01 77 " + kDll + "\n";
}

TEST(ModulesInMaps, ChoosesTheLoadedImage) {
  // A private flat copy of the whole file below the image: at its section addresses the file is
  // mapped from the wrong offsets (or not at all), so the image wins though it lies higher.
  const std::string copy = std::string("10000000-1000b000 r--p 00000000 fe:01 77 ") + kDll + "\n";
  auto module = game_module(copy + image_lines());
  ASSERT_TRUE(module);
  EXPECT_EQ(module->base, 0x390000000ULL);
  EXPECT_EQ(module->path, kDll);

  // A shared view below the image: never the base.
  const std::string view = std::string("14a0000-14ab000 r--s 00000000 fe:01 77 ") + kDll + "\n";
  module = game_module(view + image_lines());
  ASSERT_TRUE(module);
  EXPECT_EQ(module->base, 0x390000000ULL);

  // Only a view, or an offset-0 mapping without PE headers (here a page of zeros in memory):
  // the DLL is not loaded.
  EXPECT_FALSE(game_module(view));
  const std::string no_headers = std::string("10000000-10001000 r--p 00000000 fe:01 77 ") +
                                 "/home/a user/Games/FM/other/game_plugin.dll\n";
  const auto maps = fm_core::parse_maps(no_headers);
  struct Zeros final : fm_core::MemoryReader {
    fm_core::Status read(std::uint64_t, std::span<std::byte> out) const override {
      std::fill(out.begin(), out.end(), std::byte{0});
      return fm_core::ok();
    }
  };
  EXPECT_TRUE(fm_core::modules_in_maps(maps, Zeros()).empty());
}

// Without the right to read the process no page can be checked: the lowest private readable
// offset-0 mapping is given, so that attaching fails on its own read and says why.
TEST(ModulesInMaps, UnreadableProcessGivesTheUncheckedBase) {
  const std::string view = std::string("14a0000-14ab000 r--s 00000000 fe:01 77 ") + kDll + "\n";
  const auto module = game_module(view + image_lines(), dll_file(), /*readable=*/false);
  ASSERT_TRUE(module);
  EXPECT_EQ(module->base, 0x390000000ULL);
  EXPECT_EQ(module->size, 0x5401000u);  // the extent of the file's mappings
  EXPECT_FALSE(game_module(view, dll_file(), false));
  EXPECT_FALSE(game_module(image_lines("---p"), dll_file(), false));
}

TEST(ParseMaps, FieldsPathsAndBadLines) {
  const auto maps = fm_core::parse_maps(
      "7f00-8000 rw-s 0001f000 00:05 12   /dev/shm/a b (deleted)\n"
      "not a line\n"
      "9000-8000 r--p 00000000 00:00 0\n"  // ends before it starts
      "a000-b000 r-xp 00000000 00:00 0\n"
      "c000-d000 r--p");  // no offset
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].start, 0x7f00u);
  EXPECT_EQ(maps[0].end, 0x8000u);
  EXPECT_EQ(maps[0].offset, 0x1f000u);
  EXPECT_FALSE(maps[0].is_private());
  EXPECT_EQ(maps[0].path, "/dev/shm/a b (deleted)");
  EXPECT_TRUE(maps[1].path.empty());
  EXPECT_TRUE(maps[1].readable());
}

}  // namespace
