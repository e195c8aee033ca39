// player_decode_batch.cpp — decoding a whole scan's candidates from the attached game. Against a
// real process every read is a system call, so the reads that every object needs are made in
// batches (one system call for many ranges where the backend allows it): first the 968-byte
// object blocks, then the heads of their contracts, then the contracts' clause lists. The
// decoder itself runs unchanged over a reader that answers those ranges from the batch and sends
// every other read (names, teams, nations, and any range a batch could not read) to the game.
#include <algorithm>
#include <optional>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "fm_core/game_link/player_decode.hpp"
#include "fm_core/game_link/process.hpp"

namespace fm_core {
namespace {

constexpr std::size_t kBatch = 256;  // objects per batch (below the system's iovec limit)
constexpr std::size_t kContractHead = contract_layout::kClausesEnd + 8;  // block + list pointers

// Ranges read ahead in batches, answered from memory; anything else goes to the game.
class PrefetchReader final : public MemoryReader {
 public:
  explicit PrefetchReader(const GameProcess& game) : game_(game) {}

  void clear() {
    ranges_.clear();
    buffers_.clear();
  }

  // Reads the (address, length) ranges in as few batched reads as the backend allows and keeps
  // those read whole; a range that fails is simply not kept.
  void prefetch(const std::vector<std::pair<std::uint64_t, std::size_t>>& wanted) {
    std::size_t total = 0;
    for (const auto& w : wanted) total += w.second;
    // Each call reads into a buffer of its own, which stays in place until the next clear (kept
    // ranges point into it; moving the outer list does not move the buffers).
    std::vector<std::byte>& buffer = buffers_.emplace_back(total);
    std::vector<ReadSpan> spans;
    spans.reserve(wanted.size());
    std::size_t offset = 0;
    for (const auto& [addr, length] : wanted) {
      spans.push_back(ReadSpan{addr, std::span(buffer.data() + offset, length)});
      offset += length;
    }
    std::size_t next = 0;
    while (next < spans.size()) {
      const std::size_t done = game_.handle().read_spans(std::span(spans).subspan(next));
      for (std::size_t i = next; i < next + done && i < spans.size(); ++i)
        ranges_.emplace(spans[i].addr, spans[i].out);
      next += done + 1;  // past the span that stopped the batch
    }
  }

  // The bytes kept for a range read ahead at `addr`, when at least `length` of them; no game read.
  std::optional<std::span<const std::byte>> kept(std::uint64_t addr, std::size_t length) const {
    const auto it = ranges_.find(addr);
    if (it == ranges_.end() || it->second.size() < length) return std::nullopt;
    return it->second.first(length);
  }

  Status read(std::uint64_t addr, std::span<std::byte> out) const override {
    if (const auto it = ranges_.find(addr); it != ranges_.end() && out.size() <= it->second.size()) {
      if (!out.empty()) std::memcpy(out.data(), it->second.data(), out.size());
      return ok();
    }
    return game_.read(addr, out);
  }

 private:
  const GameProcess& game_;
  std::vector<std::vector<std::byte>> buffers_;
  std::unordered_map<std::uint64_t, std::span<const std::byte>> ranges_;
};

template <class T>
T field(std::span<const std::byte> bytes, std::size_t off) {
  return read_or<T>(bytes, off);
}

}  // namespace

std::vector<Player> decode_players(const GameProcess& game,
                                   std::span<const std::uint64_t> candidates,
                                   DecodeCaches& caches) {
  if (!game.is_open()) return {};
  std::vector<Player> rows;
  reserve_rows(rows, candidates.size());
  PrefetchReader reader(game);
  std::vector<std::pair<std::uint64_t, std::size_t>> wanted;
  wanted.reserve(kBatch);

  for (std::size_t next = 0; next < candidates.size(); next += kBatch) {
    const auto batch = candidates.subspan(next, std::min(kBatch, candidates.size() - next));
    reader.clear();

    wanted.clear();
    for (const std::uint64_t addr : batch) wanted.emplace_back(addr, player_layout::kBlockSize);
    reader.prefetch(wanted);

    if (caches.contract_vtable) {
      wanted.clear();
      for (const std::uint64_t addr : batch) {
        const auto block = reader.kept(addr, player_layout::kBlockSize);
        if (!block) continue;
        const auto contract = field<std::uint64_t>(*block, player_layout::kContract);
        if (contract != 0) wanted.emplace_back(contract, kContractHead);
      }
      reader.prefetch(wanted);

      const auto contracts = wanted;
      wanted.clear();
      for (const auto& [contract, length] : contracts) {
        const auto head = reader.kept(contract, length);
        if (!head || field<std::uint64_t>(*head, 0) != *caches.contract_vtable) continue;
        const auto first = field<std::uint64_t>(*head, contract_layout::kClausesBegin);
        const auto last = field<std::uint64_t>(*head, contract_layout::kClausesEnd);
        if (first == 0 || last < first || last - first == 0 ||
            last - first > contract_layout::kMaxClauseSpan)
          continue;
        wanted.emplace_back(first, static_cast<std::size_t>(last - first));
      }
      reader.prefetch(wanted);
    }

    for (const std::uint64_t addr : batch) decode_player_into(rows, reader, addr, caches);
  }
  return rows;
}

}  // namespace fm_core
