// scan.cpp — the player object scan: every 8-aligned word in the game's committed readable memory
// that equals a class's virtual-table address. The usual input is a few gigabytes of game memory
// and a few hundred thousand hits; at worst every word is a hit.
//
// The rules: the region list is collected whole before anything is read; each region is read in
// chunks of 16 MiB from its base (the last one shorter); a chunk that cannot be read whole is
// passed over whole; inside a chunk the search runs from its start and resumes 8 bytes after each
// occurrence, and only occurrences at offsets divisible by 8 count.
//
// The speed: a chunk is read in pieces of kPieceBytes into a few small reused buffers; a reading
// thread fills them while a searching thread beside it searches the ones already
// filled, so reading goes on at the rate the system copies memory. A few such pairs take whole
// chunks each (small neighbouring chunks are read together in one batched call). Reading a chunk
// piecewise gives the same answer as one read of it: the chunk's hits are kept only when every
// piece was read. For a value whose bytes repeat with a period below 8 (occurrences can overlap,
// so the resumption rule matters) the scan falls back to the plain form: whole chunks, one
// thread, the literal search.
#include "fm_core/game_link/scan.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "fm_core/game_link/rtti.hpp"

namespace fm_core {
namespace {

constexpr std::uint32_t kBlockedProtection = protection::kNoAccess | protection::kGuard;
constexpr std::uint32_t kReadableProtection = 0xEE;
constexpr std::size_t kPieceBytes = 1 << 19;  // multiple of 8: piece offsets keep alignment
constexpr unsigned kMaxThreads = 4;  // reading threads, each with a searching one beside it

struct Chunk {
  std::uint64_t addr = 0;
  std::size_t size = 0;
};

// Consecutive chunks read together: either several small ones in one batched read, or one chunk
// of at least a piece, read piecewise.
struct Batch {
  std::size_t first = 0;  // index into the chunk list
  std::size_t count = 0;
};

std::array<std::byte, 8> value_bytes(std::uint64_t value) {
  std::array<std::byte, 8> b{};
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::byte>(value >> (8 * i));
  return b;
}

// True when two occurrences of the value can overlap: its bytes repeat with a period below 8.
bool value_self_overlaps(std::uint64_t value) {
  const auto b = value_bytes(value);
  for (int period = 1; period < 8; ++period) {
    bool repeats = true;
    for (int i = 0; i + period < 8 && repeats; ++i) repeats = b[i] == b[i + period];
    if (repeats) return true;
  }
  return false;
}

// The literal search: from the start, resuming 8 bytes after each occurrence, keeping occurrences
// at offsets divisible by 8.
void literal_hits(Bytes chunk, std::uint64_t value, std::vector<std::size_t>& out) {
  const auto pattern = value_bytes(value);
  std::size_t from = 0;
  while (auto hit = find_first(chunk, pattern, from)) {
    if (*hit % 8 == 0) out.push_back(*hit);
    from = *hit + 8;
  }
}

// Every aligned word equal to the value (the whole rule when occurrences cannot overlap). Calls
// appends their offsets in ascending order. The word loop looks at 16 words per step and only looks
// closer when one of them matched.
void aligned_hits_portable(Bytes data, std::uint64_t value, std::vector<std::size_t>& out) {
  const std::size_t words = data.size() / 8;
  const std::byte* base = data.data();
  std::size_t i = 0;
  for (; i + 16 <= words; i += 16) {
    std::uint64_t w[16];
    std::memcpy(w, base + i * 8, sizeof w);
    std::uint64_t any = 0;
    for (int k = 0; k < 16; ++k) any |= static_cast<std::uint64_t>(w[k] == value);
    if (__builtin_expect(any != 0, 0)) {
      for (int k = 0; k < 16; ++k) {
        if (w[k] == value) out.push_back((i + k) * 8);
      }
    }
  }
  for (; i < words; ++i) {
    std::uint64_t w;
    std::memcpy(&w, base + i * 8, sizeof w);
    if (w == value) out.push_back(i * 8);
  }
}

#if defined(__x86_64__)
// The same with 256-bit compares, for processors that have them (chosen at run time).
__attribute__((target("avx2"))) std::size_t aligned_hits_avx2(Bytes data, std::uint64_t value,
                                                             std::vector<std::size_t>& out) {
  const std::size_t words = data.size() / 8;
  const auto* base = reinterpret_cast<const char*>(data.data());
  const __m256i needle = _mm256_set1_epi64x(static_cast<long long>(value));
  const std::size_t before = out.size();
  std::size_t i = 0;
  for (; i + 16 <= words; i += 16) {
    const char* p = base + i * 8;
    const __m256i a = _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), needle);
    const __m256i b = _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), needle);
    const __m256i c = _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64)), needle);
    const __m256i d = _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96)), needle);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    if (__builtin_expect(!_mm256_testz_si256(any, any), 0)) {
      for (std::size_t k = 0; k < 16; ++k) {
        std::uint64_t w;
        std::memcpy(&w, p + k * 8, 8);
        if (w == value) out.push_back((i + k) * 8);
      }
    }
  }
  for (; i < words; ++i) {
    std::uint64_t w;
    std::memcpy(&w, base + i * 8, 8);
    if (w == value) out.push_back(i * 8);
  }
  return out.size() - before;
}

bool have_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

// Appends the offsets of the aligned words equal to `value`, ascending.
void aligned_hits(Bytes data, std::uint64_t value, std::vector<std::size_t>& out) {
#if defined(__x86_64__)
  if (have_avx2()) {
    aligned_hits_avx2(data, value, out);
    return;
  }
#endif
  aligned_hits_portable(data, value, out);
}

struct WorkerTotals {
  std::uint64_t bytes_read = 0;   // written by the lane's reader
  std::uint64_t chunks_read = 0;
  std::uint64_t chunks_skipped = 0;
  std::vector<std::uint64_t> hits;  // written by the lane's searcher
};

// One range of a buffer handed to the searcher: `size` bytes read from `addr`, at `offset` in the
// buffer. `whole` ranges are complete chunks; the others are pieces of the chunk being read.
struct Range {
  std::uint64_t addr = 0;
  std::size_t offset = 0;
  std::size_t size = 0;
  bool whole = false;
};

// What a lane's reader hands its searcher, in reading order.
struct Handoff {
  enum class Kind : std::uint8_t { kData, kChunkDone, kChunkFailed, kEnd };
  Kind kind = Kind::kData;
  std::size_t slot = 0;  // kData: the buffer
  std::vector<Range> ranges;
};

// A reading thread and, while searching, a searching thread beside it: the reader fills a few
// piece buffers in turn and hands them over in order; the searcher searches them while the
// reader reads on, keeps the hits of the chunk being read until it is complete, and drops them
// when a piece of it failed. Without a searching thread (reads alone, or no thread to be had) the
// reader searches each buffer itself.
class Lane {
 public:
  Lane(const ProcessHandle& proc, std::uint64_t value, bool search, WorkerTotals& totals)
      : proc_(proc), value_(value), search_(search), totals_(totals) {
    for (std::size_t i = 0; i < kSlots; ++i) {
      buffers_.emplace_back(kPieceBytes);
      free_.push_back(i);
    }
    if (search_) {
      try {
        searcher_ = std::thread([this] { search_loop(); });
      } catch (const std::system_error&) {
        // No thread to be had: the reader searches on its own.
      }
    }
  }
  ~Lane() { finish(); }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // One chunk of at least a piece, read piecewise.
  void scan_large(const Chunk& chunk) {
    for (std::size_t done = 0; done < chunk.size;) {
      const std::size_t n = std::min(kPieceBytes, chunk.size - done);
      const std::size_t slot = acquire();
      if (!proc_.read(chunk.addr + done, std::span(buffers_[slot].data(), n))) {
        release(slot);
        ++totals_.chunks_skipped;
        hand_over({Handoff::Kind::kChunkFailed, 0, {}});
        return;
      }
      hand_over({Handoff::Kind::kData, slot, {{chunk.addr + done, 0, n, false}}});
      done += n;
    }
    ++totals_.chunks_read;
    totals_.bytes_read += chunk.size;
    hand_over({Handoff::Kind::kChunkDone, 0, {}});
  }

  // Small chunks read together with batched calls; a chunk that fails is passed over and the
  // batch goes on after it.
  void scan_small(std::span<const Chunk> chunks) {
    const std::size_t slot = acquire();
    spans_.clear();
    std::size_t offset = 0;
    for (const auto& c : chunks) {
      spans_.push_back({c.addr, std::span<std::byte>(buffers_[slot].data() + offset, c.size)});
      offset += c.size;
    }
    Handoff h{Handoff::Kind::kData, slot, {}};
    std::size_t next = 0;
    while (next < spans_.size()) {
      const std::size_t whole = proc_.read_spans(std::span(spans_).subspan(next));
      for (std::size_t i = next; i < next + whole; ++i) {
        const auto& s = spans_[i];
        h.ranges.push_back({s.addr, static_cast<std::size_t>(s.out.data() - buffers_[slot].data()),
                            s.out.size(), true});
        ++totals_.chunks_read;
        totals_.bytes_read += s.out.size();
      }
      next += whole;
      if (next < spans_.size()) {
        ++totals_.chunks_skipped;  // spans_[next] could not be read whole
        ++next;
      }
    }
    hand_over(std::move(h));
  }

  // Ends the lane: the searcher finishes what it was handed and stops.
  void finish() {
    if (!searcher_.joinable()) return;
    hand_over({Handoff::Kind::kEnd, 0, {}});
    searcher_.join();
  }

 private:
  static constexpr std::size_t kSlots = 4;

  std::size_t acquire() {
    std::unique_lock lock(mutex_);
    free_cv_.wait(lock, [this] { return !free_.empty(); });
    const std::size_t slot = free_.back();
    free_.pop_back();
    return slot;
  }

  void release(std::size_t slot) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(slot);
    }
    free_cv_.notify_one();
  }

  void hand_over(Handoff h) {
    if (!searcher_.joinable()) {
      consume(h);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(std::move(h));
    }
    ready_cv_.notify_one();
  }

  void search_loop() {
    for (;;) {
      Handoff h;
      {
        std::unique_lock lock(mutex_);
        ready_cv_.wait(lock, [this] { return !ready_.empty(); });
        h = std::move(ready_.front());
        ready_.pop_front();
      }
      if (h.kind == Handoff::Kind::kEnd) return;
      consume(h);
    }
  }

  // The searcher's side (or the reader's, without a searcher).
  void consume(const Handoff& h) {
    switch (h.kind) {
      case Handoff::Kind::kData:
        if (search_) {
          for (const Range& r : h.ranges) {
            offsets_.clear();
            aligned_hits(Bytes(buffers_[h.slot].data() + r.offset, r.size), value_, offsets_);
            auto& out = r.whole ? totals_.hits : pending_;
            for (std::size_t off : offsets_) out.push_back(r.addr + off);
          }
        }
        release(h.slot);
        break;
      case Handoff::Kind::kChunkDone:
        totals_.hits.insert(totals_.hits.end(), pending_.begin(), pending_.end());
        pending_.clear();
        break;
      case Handoff::Kind::kChunkFailed:
        pending_.clear();
        break;
      case Handoff::Kind::kEnd:
        break;
    }
  }

  const ProcessHandle& proc_;
  std::uint64_t value_;
  bool search_;
  WorkerTotals& totals_;
  std::vector<std::vector<std::byte>> buffers_;
  std::vector<ReadSpan> spans_;  // reader only

  std::mutex mutex_;
  std::condition_variable free_cv_;
  std::condition_variable ready_cv_;
  std::vector<std::size_t> free_;
  std::deque<Handoff> ready_;

  std::vector<std::uint64_t> pending_;  // searcher only: hits of the chunk being read
  std::vector<std::size_t> offsets_;    // searcher only
  std::thread searcher_;                // last: starts after everything it uses exists
};

std::vector<Chunk> split_chunks(std::span<const MemoryRegion> regions) {
  std::vector<Chunk> chunks;
  for (const auto& r : regions) {
    for (std::uint64_t at = 0; at < r.size; at += kScanChunkBytes) {
      chunks.push_back({r.base + at, static_cast<std::size_t>(std::min(kScanChunkBytes, r.size - at))});
    }
  }
  return chunks;
}

std::vector<Batch> group_batches(std::span<const Chunk> chunks) {
  std::vector<Batch> batches;
  std::size_t i = 0;
  while (i < chunks.size()) {
    if (chunks[i].size >= kPieceBytes) {
      batches.push_back({i, 1});
      ++i;
      continue;
    }
    Batch b{i, 0};
    std::size_t bytes = 0;
    while (i < chunks.size() && chunks[i].size < kPieceBytes &&
           bytes + chunks[i].size <= kPieceBytes) {
      bytes += chunks[i].size;
      ++b.count;
      ++i;
    }
    batches.push_back(b);
  }
  return batches;
}

unsigned pick_threads(const ScanOptions& options, std::size_t batches) {
  unsigned n = options.threads;
  if (n == 0) n = std::clamp(std::thread::hardware_concurrency() / 2, 1u, kMaxThreads);
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(n, batches)));
}

// The plain form for self-overlapping values: one thread, whole chunks, the literal search.
void scan_literal(const ProcessHandle& proc, std::span<const Chunk> chunks, std::uint64_t value,
                  bool search, WorkerTotals& totals) {
  std::vector<std::byte> buffer;
  std::vector<std::size_t> offsets;
  for (const auto& c : chunks) {
    buffer.assign(c.size, std::byte{0});
    if (!proc.read(c.addr, buffer)) {
      ++totals.chunks_skipped;
      continue;
    }
    ++totals.chunks_read;
    totals.bytes_read += c.size;
    if (!search) continue;
    offsets.clear();
    literal_hits(buffer, value, offsets);
    for (std::size_t off : offsets) totals.hits.push_back(c.addr + off);
  }
}

}  // namespace

bool region_is_scannable(const MemoryRegion& region) {
  return region.state == RegionState::kCommit && (region.protect & kBlockedProtection) == 0 &&
         (region.protect & kReadableProtection) != 0;
}

std::vector<MemoryRegion> scan_regions(const ProcessHandle& proc) {
  std::vector<MemoryRegion> out;
  for (const auto& r : proc.regions()) {
    if (region_is_scannable(r)) out.push_back(r);
  }
  return out;
}

std::vector<std::size_t> portable_word_hits(Bytes data, std::uint64_t value) {
  std::vector<std::size_t> out;
  aligned_hits_portable(data, value, out);
  return out;
}

std::vector<std::size_t> chunk_hits(Bytes chunk, std::uint64_t value) {
  std::vector<std::size_t> out;
  if (value_self_overlaps(value)) {
    literal_hits(chunk, value, out);
  } else {
    aligned_hits(chunk, value, out);
  }
  return out;
}

std::vector<std::uint64_t> find_instances_in(const ProcessHandle& proc,
                                             std::span<const MemoryRegion> regions,
                                             std::uint64_t value, const ScanOptions& options,
                                             ScanStats* stats) {
  const std::vector<Chunk> chunks = split_chunks(regions);
  std::vector<WorkerTotals> totals;

  if (value_self_overlaps(value) && options.search) {
    totals.resize(1);
    scan_literal(proc, chunks, value, options.search, totals[0]);
  } else {
    const std::vector<Batch> batches = group_batches(chunks);
    const unsigned threads = pick_threads(options, batches.size());
    totals.resize(threads);
    std::atomic<std::size_t> next{0};
    auto work = [&](WorkerTotals& mine) {
      Lane lane(proc, value, options.search, mine);
      for (std::size_t b = next++; b < batches.size(); b = next++) {
        const Batch& batch = batches[b];
        const Chunk& first = chunks[batch.first];
        if (batch.count == 1 && first.size >= kPieceBytes) {
          lane.scan_large(first);
        } else {
          lane.scan_small(std::span(chunks).subspan(batch.first, batch.count));
        }
      }
      lane.finish();
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(work, std::ref(totals[t]));
      } catch (const std::system_error&) {
        break;  // fewer threads: the calling thread takes the rest
      }
    }
    work(totals[0]);
    for (auto& h : helpers) h.join();
  }

  std::vector<std::uint64_t> hits;
  ScanStats sum;
  for (auto& t : totals) {
    sum.bytes_read += t.bytes_read;
    sum.chunks_read += t.chunks_read;
    sum.chunks_skipped += t.chunks_skipped;
    hits.insert(hits.end(), t.hits.begin(), t.hits.end());
  }
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  if (stats != nullptr) *stats = sum;
  return hits;
}

std::vector<std::uint64_t> find_instances(const ProcessHandle& proc, std::uint64_t value,
                                          const ScanOptions& options, ScanStats* stats) {
  const std::vector<MemoryRegion> regions = scan_regions(proc);
  return find_instances_in(proc, regions, value, options, stats);
}

std::vector<std::uint64_t> find_instances(const GameProcess& game, std::uint64_t value) {
  if (!game.is_open()) return {};
  return find_instances(game.handle(), value);
}

}  // namespace fm_core
