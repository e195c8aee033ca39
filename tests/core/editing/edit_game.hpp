// edit_game.hpp — a scripted game for the editing tests: one fm.exe process whose memory holds
// player objects laid out as the game does (names through cells, birth, attributes, ca, pa,
// personality), a connection to it without the module lookup, a journal in a temporary folder,
// and a writer that can be made to fail: the k-th write fails, the k-th write lands a different
// byte (so its read-back differs), or a hook runs before a write (to change the game meanwhile).
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "fm_core/common/edit.hpp"
#include "fm_core/editing/identity_index.hpp"
#include "fm_core/game_link/game_date.hpp"
#include "fm_core/game_link/player.hpp"
#include "fm_core/game_link/process.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace edit_test {

inline constexpr std::uint64_t kVtable = 0x7FF6'0000'1000;
inline constexpr std::uint32_t kPid = 4242;
inline constexpr std::uint64_t kStarted = 133'000'000'000'000'000ULL;

// Wraps a real writer; counts writes from 0.
class FaultyWriter final : public fm_core::ProcessWriter {
 public:
  explicit FaultyWriter(std::unique_ptr<fm_core::ProcessWriter> inner) : inner_(std::move(inner)) {}
  int fail_at = -1;     // this write fails and writes nothing
  int corrupt_at = -1;  // this write lands the byte + 1 (and reports success)
  std::function<void(int)> before;  // runs before every write with its number
  int writes = 0;
  // When set, every one-byte write that reached the game, in order: its address and byte.
  std::vector<std::pair<std::uint64_t, std::uint8_t>>* log = nullptr;

  fm_core::Result<std::size_t> write(std::uint64_t addr,
                                     std::span<const std::byte> data) override {
    const int k = writes++;
    if (before) before(k);
    if (k == fail_at) return fm_core::fail("injected write failure");
    if (k == corrupt_at && data.size() == 1) {
      const std::byte other{static_cast<unsigned char>(static_cast<unsigned char>(data[0]) + 1)};
      auto n = inner_->write(addr, std::span(&other, 1));
      if (!n) return n;
      return data.size();
    }
    auto n = inner_->write(addr, data);
    if (n && log && data.size() == 1) log->emplace_back(addr, static_cast<std::uint8_t>(data[0]));
    return n;
  }

 private:
  std::unique_ptr<fm_core::ProcessWriter> inner_;
};

class EditGame {
 public:
  EditGame() : proc_(&backend.add_process(kPid, "fm.exe")) {
    proc_->started = kStarted;
    proc_->regions.push_back({kBase, kSize, fm_core::RegionState::kCommit,
                              fm_core::protection::kReadWrite});
  }

  fm_core::ScriptedBackend backend;

  // A player with every attribute at `attr_byte`, the given ca and pa and personality 10.
  std::uint64_t player(std::string_view first, std::string_view last, std::uint16_t year,
                       std::uint8_t ca, std::uint8_t pa, std::uint8_t attr_byte = 50) {
    const std::uint64_t p = alloc(992);
    proc_->poke_u64(p, kVtable);
    proc_->poke_u64(p + 728, name_cell(first));
    proc_->poke_u64(p + 736, name_cell(last));
    put16(p + 784, 100);  // 10 April
    put16(p + 786, year);
    for (std::uint64_t i = 0; i < 54; ++i) set(p + fm_core::kAttributeBase + i, attr_byte);
    for (std::uint64_t i = 0; i < 8; ++i) set(p + fm_core::kPersonalityBase + i, 10);
    set(p + 612, ca);
    set(p + 614, pa);
    return p;
  }

  static std::string birth(std::uint16_t year) { return std::to_string(year) + "-04-10"; }

  std::uint8_t byte(std::uint64_t addr) const {
    auto it = proc_->memory.find(addr);
    return it == proc_->memory.end() ? 0 : static_cast<std::uint8_t>(it->second);
  }
  // The game ends: every read and write of it fails from now on.
  void exit() { proc_->alive = false; }
  void set(std::uint64_t addr, std::uint8_t v) {
    const std::byte b{v};
    proc_->poke(addr, std::span(&b, 1));
  }

  fm_core::GameConnection connect() {
    auto handle = backend.open_process(kPid, fm_core::ProcessAccess::kQueryRead);
    EXPECT_TRUE(handle);
    fm_core::GameProcess game(std::move(*handle), "game_plugin.dll",
                              std::string(fm_core::SUPPORTED_BUILD), 0);
    game.pid = kPid;
    return fm_core::GameConnection(std::move(game), kVtable);
  }

  // A writer for the game, wrapped so the test can inject faults; `faults` stays valid while
  // the writer lives.
  fm_core::MemoryWriter writer(const fm_core::GameConnection& game, FaultyWriter** faults) {
    auto inner = game.handle().open_writer();
    EXPECT_TRUE(inner);
    auto wrapped = std::make_unique<FaultyWriter>(std::move(*inner));
    *faults = wrapped.get();
    return fm_core::MemoryWriter(std::move(wrapped));
  }

  std::vector<std::uint64_t> players() const { return players_; }

 private:
  static constexpr std::uint64_t kBase = 0x10'0000;
  static constexpr std::uint64_t kSize = 0x10'0000;

  std::uint64_t alloc(std::size_t size) {
    const std::uint64_t a = next_;
    next_ += (size + 15) / 16 * 16 + 16;
    if (size == 992) players_.push_back(a);
    return a;
  }
  void put16(std::uint64_t addr, std::uint16_t v) {
    std::byte b[2];
    std::memcpy(b, &v, 2);
    proc_->poke(addr, b);
  }
  std::uint64_t name_cell(std::string_view text) {
    const std::uint64_t s = alloc(4 + text.size());
    const auto len = static_cast<std::uint32_t>(text.size());
    std::byte l[4];
    std::memcpy(l, &len, 4);
    proc_->poke(s, l);
    proc_->poke(s + 4, std::as_bytes(std::span(text.data(), text.size())));
    const std::uint64_t cell = alloc(8);
    proc_->poke_u64(cell, s);
    return cell;
  }

  fm_core::ScriptedProcess* proc_;
  std::uint64_t next_ = kBase + 0x100;
  std::vector<std::uint64_t> players_;
};

// A journal.db in a fresh temporary folder.
inline fm_core::Journal temp_journal(const std::string& label) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("edit_" + label + "_" +
                                                                 std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto journal = fm_core::open_journal(dir / "journal.db");
  EXPECT_TRUE(journal) << journal.error().text();
  return std::move(*journal);
}

inline fm_core::Edit attr_edit(std::string_view first, std::string_view last, std::uint16_t year,
                               std::string_view attr, std::uint8_t display) {
  fm_core::Edit e;
  e.first_name = first;
  e.last_name = last;
  e.birth = EditGame::birth(year);
  e.attr = attr;
  e.display = display;
  return e;
}

inline fm_core::Edit ability_edit(std::string_view first, std::string_view last,
                                  std::uint16_t year, fm_core::EditKind kind, std::int64_t v) {
  fm_core::Edit e;
  e.first_name = first;
  e.last_name = last;
  e.birth = EditGame::birth(year);
  e.kind = kind;
  e.value = v;
  return e;
}

}  // namespace edit_test
