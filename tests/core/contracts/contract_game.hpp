// contract_game.hpp — a small game for the contract engines: one player ("Ada Lovelace",
// 1998-04-10) with a contract in a fake memory, the lookup and class addresses the engines take,
// and a writer into the same memory that can be told to fail or to garble its n-th write.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "core/game_link/player_image.hpp"
#include "fm_core/contracts/contract_plan.hpp"
#include "fm_core/contracts/player_index.hpp"
#include "fm_core/game_link/process.hpp"

namespace contract_test {

inline constexpr std::uint64_t kPlayerVtable = 0x7FF6'0000'1000;
inline const fm_core::Identity kAda{"Ada", "Lovelace", "1998-04-10"};

// Writes into the fake memory. Writes are counted from 1; `fail_at` ones report 0 bytes and
// change nothing, `garble_at` ones store the bytes with the first one flipped.
class FakeWriter : public fm_core::ProcessWriter {
 public:
  FakeWriter(test_image::FakeMemory& mem, std::set<int> fail_at, std::set<int> garble_at)
      : mem_(mem), fail_at_(std::move(fail_at)), garble_at_(std::move(garble_at)) {}
  fm_core::Result<std::size_t> write(std::uint64_t addr,
                                     std::span<const std::byte> data) override {
    const int n = ++writes;
    if (fail_at_.count(n)) return std::size_t{0};
    std::vector<std::byte> bytes(data.begin(), data.end());
    if (garble_at_.count(n) && !bytes.empty()) bytes[0] ^= std::byte{0xFF};
    mem_.write(addr, bytes);
    return data.size();
  }
  int writes = 0;

 private:
  test_image::FakeMemory& mem_;
  std::set<int> fail_at_;
  std::set<int> garble_at_;
};

using Items = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct Game {
  test_image::Builder b;
  std::uint64_t player = 0;
  std::uint64_t contract = 0;
  std::vector<std::uint64_t> candidates;
  fm_core::IndexedPlayerLookup players;

  // A contract from `start` (day field, year) to `end`, with wage and clause items; the clause
  // list gets one zeroed spare slot behind it (as the game's allocation would have after a removal).
  Game(std::uint16_t start_day_field, std::uint16_t start_year, std::uint16_t end_day,
       std::uint16_t end_year, std::uint32_t wage, const Items& items) {
    player = b.player();
    contract = b.contract(start_day_field, start_year, end_day, end_year, wage, {});
    if (!items.empty()) {
      const std::uint64_t list = b.alloc((items.size() + 1) * 8);
      for (std::size_t i = 0; i < items.size(); ++i) {
        b.mem.put<std::uint32_t>(list + i * 8, items[i].first);
        b.mem.put<std::uint32_t>(list + i * 8 + 4, items[i].second);
      }
      b.mem.put<std::uint64_t>(contract + 104, list);
      b.mem.put<std::uint64_t>(contract + 112, list + items.size() * 8);
      b.mem.put<std::uint64_t>(contract + 120, list + items.size() * 8);
    }
    b.mem.put<std::uint64_t>(player + 816, contract);
    candidates = {player};
    reindex();
  }

  void reindex() { players = fm_core::index_players(b.mem, candidates); }

  fm_core::ContractGame view() const {
    return {b.mem, players, kPlayerVtable, test_image::kContractVtable};
  }

  // The clause list's bytes as they are now (end - begin).
  std::vector<std::byte> list_bytes() const {
    const auto begin = *b.mem.read_u64(contract + 104);
    const auto end = *b.mem.read_u64(contract + 112);
    std::vector<std::byte> out(end - begin);
    if (!out.empty()) (void)b.mem.read(begin, out);
    return out;
  }
  std::uint64_t word_at(std::uint64_t addr) const { return *b.mem.read_u64(addr); }
  std::uint32_t u32(std::uint64_t addr) const {
    std::uint32_t v = 0;
    (void)b.mem.read(addr, std::as_writable_bytes(std::span(&v, 1)));
    return v;
  }

  fm_core::MemoryWriter writer(std::set<int> fail_at = {}, std::set<int> garble_at = {}) {
    return fm_core::MemoryWriter(
        std::make_unique<FakeWriter>(b.mem, std::move(fail_at), std::move(garble_at)));
  }
};

inline fm_core::ContractEdit make_edit(const char* field, nlohmann::json value,
                                       fm_core::ContractOp op = fm_core::ContractOp::Set) {
  fm_core::ContractEdit e;
  e.identity = kAda;
  e.field = field;
  e.value = std::move(value);
  e.op = op;
  return e;
}

}  // namespace contract_test
