// player_image.hpp — a small fake of game memory for decoder tests: readable regions over a
// byte map, and a builder that lays out player objects with their names, team, club, nation and
// contract the way the game does. Tests then poke single bytes to break one thing at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fm_core/game_link/memory.hpp"
#include "fm_core/game_link/player_decode.hpp"

namespace test_image {

// Readable regions of bytes; a read must lie inside one region, else it fails whole.
class FakeMemory : public fm_core::MemoryReader {
 public:
  void map(std::uint64_t addr, std::size_t size) { regions_[addr].assign(size, std::byte{0}); }
  void unmap(std::uint64_t addr) { regions_.erase(addr); }

  fm_core::Status read(std::uint64_t addr, std::span<std::byte> out) const override {
    ++reads;
    const std::byte* src = find(addr, out.size());
    if (!src) return fm_core::fail("unreadable");
    if (!out.empty()) std::memcpy(out.data(), src, out.size());
    return fm_core::ok();
  }

  void write(std::uint64_t addr, std::span<const std::byte> bytes) {
    auto* dst = const_cast<std::byte*>(find(addr, bytes.size()));
    if (!dst) throw std::out_of_range("write outside the fake memory");
    if (!bytes.empty()) std::memcpy(dst, bytes.data(), bytes.size());
  }
  template <class T>
  void put(std::uint64_t addr, T value) {
    write(addr, std::as_bytes(std::span(&value, 1)));
  }

  mutable std::size_t reads = 0;

 private:
  const std::byte* find(std::uint64_t addr, std::size_t size) const {
    auto it = regions_.upper_bound(addr);
    if (it == regions_.begin()) return nullptr;
    --it;
    const std::uint64_t offset = addr - it->first;
    if (offset > it->second.size() || it->second.size() - offset < size) return nullptr;
    return it->second.data() + offset;
  }
  std::map<std::uint64_t, std::vector<std::byte>> regions_;
};

inline constexpr std::uint64_t kContractVtable = 0x7FF6'1234'5678;

// Lays out objects one after another, each in a region of its own, 16-byte aligned.
class Builder {
 public:
  FakeMemory mem;

  std::uint64_t alloc(std::size_t size) {
    const std::uint64_t addr = next_;
    mem.map(addr, size);
    next_ += (size + 0x40 + 15) / 16 * 16;  // a gap after every object
    return addr;
  }

  // A length-prefixed game string (length as given, text bytes as given).
  std::uint64_t string(std::string_view text) { return string_with_length(text, text.size()); }
  std::uint64_t string_with_length(std::string_view text, std::uint32_t length) {
    const std::uint64_t addr = alloc(4 + text.size());
    mem.put<std::uint32_t>(addr, length);
    mem.write(addr + 4, std::as_bytes(std::span(text.data(), text.size())));
    return addr;
  }
  // A name cell: 8 bytes holding the address of the string.
  std::uint64_t name_cell(std::string_view text) { return cell(string(text)); }
  std::uint64_t cell(std::uint64_t target) {
    const std::uint64_t addr = alloc(8);
    mem.put<std::uint64_t>(addr, target);
    return addr;
  }

  std::uint64_t club(std::string_view name, std::uint32_t id) {
    const std::uint64_t club = alloc(256);
    mem.put<std::uint32_t>(club + 12, id);
    mem.put<std::uint64_t>(club + 200, string(name));
    return club;
  }
  std::uint64_t team(std::uint64_t club) {
    const std::uint64_t team = alloc(64);
    mem.put<std::uint64_t>(team + 48, club);
    return team;
  }
  std::uint64_t nation(std::string_view name, std::string_view code) {
    const std::uint64_t nation = alloc(64);
    mem.put<std::uint64_t>(nation + 24, string(name));
    mem.put<std::uint64_t>(nation + 40, string(code));
    return nation;
  }

  // A contract with dates, wage and a clause list of (amount, word) items.
  std::uint64_t contract(std::uint16_t start_day, std::uint16_t start_year, std::uint16_t end_day,
                         std::uint16_t end_year, std::uint32_t wage,
                         const std::vector<std::pair<std::uint32_t, std::uint32_t>>& items) {
    const std::uint64_t contract = alloc(160);
    mem.put<std::uint64_t>(contract, kContractVtable);
    mem.put<std::uint32_t>(contract + 32, wage);
    mem.put<std::uint16_t>(contract + 68, start_day);
    mem.put<std::uint16_t>(contract + 70, start_year);
    mem.put<std::uint16_t>(contract + 72, end_day);
    mem.put<std::uint16_t>(contract + 74, end_year);
    if (!items.empty()) {
      const std::uint64_t list = alloc(items.size() * 8);
      for (std::size_t i = 0; i < items.size(); ++i) {
        mem.put<std::uint32_t>(list + i * 8, items[i].first);
        mem.put<std::uint32_t>(list + i * 8 + 4, items[i].second);
      }
      mem.put<std::uint64_t>(contract + 104, list);
      mem.put<std::uint64_t>(contract + 112, list + items.size() * 8);
      mem.put<std::uint64_t>(contract + 120, list + items.size() * 8);
    }
    return contract;
  }

  // A plain player: names, birth day 100 of 1998, no team, nation or contract; every other
  // byte 0.
  std::uint64_t player(std::string_view first = "Ada", std::string_view last = "Lovelace") {
    const std::uint64_t p = alloc(fm_core::player_layout::kBlockSize);
    mem.put<std::uint64_t>(p, 0x7FF6'0000'1000);  // the player class's table
    mem.put<std::uint64_t>(p + 728, name_cell(first));
    mem.put<std::uint64_t>(p + 736, name_cell(last));
    mem.put<std::uint16_t>(p + 784, 100);
    mem.put<std::uint16_t>(p + 786, 1998);
    return p;
  }

 private:
  std::uint64_t next_ = 0x10'0000;
};

}  // namespace test_image
