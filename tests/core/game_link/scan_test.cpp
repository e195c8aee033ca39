// scan_test.cpp — the object scan over scripted processes: which regions are read, alignment and
// the resumption rule, a failing chunk in the middle of a region, a failing read inside a batch of
// small regions, a failed region query; and the fast scan checked against a literal transcription
// of the rules on random memory.
#include "fm_core/game_link/scan.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using fm_core::MemoryRegion;
using fm_core::RegionState;
using fm_core::ScriptedBackend;
using fm_core::ScriptedProcess;
namespace protection = fm_core::protection;

constexpr std::uint64_t kValue = 0x0000'7FF6'1234'5678ULL;
constexpr std::uint64_t kMiB = 1 << 20;

std::unique_ptr<fm_core::ProcessHandle> open(ScriptedBackend& backend, std::uint32_t pid) {
  return std::move(*backend.open_process(pid, fm_core::ProcessAccess::kQueryRead));
}

// The rules as written: regions by the filter, 16 MiB chunks, one read per chunk, the search from
// the chunk's start resuming 8 bytes after each occurrence, aligned occurrences only.
std::vector<std::uint64_t> literal_scan(const fm_core::ProcessHandle& proc, std::uint64_t value) {
  std::byte pattern[8];
  std::memcpy(pattern, &value, 8);
  std::vector<std::uint64_t> hits;
  for (const auto& r : proc.regions()) {
    if (r.state != RegionState::kCommit || (r.protect & 0x101) || !(r.protect & 0xEE)) continue;
    for (std::uint64_t at = 0; at < r.size; at += fm_core::kScanChunkBytes) {
      std::vector<std::byte> chunk(std::min(fm_core::kScanChunkBytes, r.size - at));
      if (!proc.read(r.base + at, chunk)) continue;
      for (std::size_t i = 0; i + 8 <= chunk.size();) {
        if (std::memcmp(chunk.data() + i, pattern, 8) == 0) {
          if (i % 8 == 0) hits.push_back(r.base + at + i);
          i += 8;
        } else {
          ++i;
        }
      }
    }
  }
  std::sort(hits.begin(), hits.end());
  return hits;
}

TEST(Scan, WhichRegionsAreRead) {
  struct Case {
    const char* what;
    RegionState state;
    std::uint32_t protect;
    bool scanned;
  };
  const Case cases[] = {
      {"read-write", RegionState::kCommit, protection::kReadWrite, true},
      {"read-only, not cached", RegionState::kCommit, protection::kReadOnly | protection::kNoCache, true},
      {"write-copy", RegionState::kCommit, protection::kWriteCopy, true},
      {"execute-read", RegionState::kCommit, protection::kExecuteRead, true},
      {"execute-write-copy", RegionState::kCommit, protection::kExecuteWriteCopy, true},
      {"guard", RegionState::kCommit, protection::kReadWrite | protection::kGuard, false},
      {"execute only", RegionState::kCommit, protection::kExecute, false},
      {"no access", RegionState::kCommit, protection::kNoAccess, false},
      {"reserved", RegionState::kReserve, protection::kReadWrite, false},
      {"free", RegionState::kFree, 0, false},
  };
  ScriptedBackend backend;
  ScriptedProcess& p = backend.add_process(1, "fm.exe");
  std::vector<std::uint64_t> expected;
  std::uint64_t base = 0x100000;
  for (const auto& c : cases) {
    p.regions.push_back({base, 0x2000, c.state, c.protect});
    EXPECT_EQ(fm_core::region_is_scannable(p.regions.back()), c.scanned) << c.what;
    p.poke_u64(base + 0x1000, kValue);
    if (c.scanned) expected.push_back(base + 0x1000);
    base += 0x10000;
  }
  EXPECT_EQ(fm_core::find_instances(*open(backend, 1), kValue), expected);
}

TEST(Scan, AlignmentAndTheResumptionRule) {
  ScriptedBackend backend;
  ScriptedProcess& p = backend.add_process(1, "fm.exe");
  p.regions = {{0x200000, 0x10000, RegionState::kCommit, protection::kReadWrite}};
  p.poke_u64(0x200008, kValue);
  p.poke_u64(0x200014, kValue);  // 4 modulo 8
  // A value whose halves repeat: a copy 4 bytes before an aligned copy overlaps it and hides it.
  const std::uint64_t periodic = 0x1122'3344'1122'3344ULL;
  p.poke_u64(0x200104, periodic);
  p.poke_u64(0x200108, periodic);
  p.poke_u64(0x200200, periodic);
  auto proc = open(backend, 1);
  EXPECT_EQ(fm_core::find_instances(*proc, kValue), std::vector<std::uint64_t>{0x200008});
  EXPECT_EQ(fm_core::find_instances(*proc, periodic), std::vector<std::uint64_t>{0x200200});
  EXPECT_EQ(fm_core::find_instances(*proc, 0x0BAD'F00D'0BAD'F00EULL), std::vector<std::uint64_t>{});
}

// 40 MiB: chunks of 16, 16 and 8 MiB. A failure near the end of the middle chunk loses the hit
// at its start too (the chunk is one read), but not the hits of the other chunks.
TEST(Scan, FailingMiddleChunkLosesOnlyThatChunk) {
  ScriptedBackend backend;
  ScriptedProcess& p = backend.add_process(1, "fm.exe");
  const std::uint64_t base = 0x4000'0000;
  p.regions = {{base, 40 * kMiB, RegionState::kCommit, protection::kReadWrite}};
  for (std::uint64_t off : {std::uint64_t{8}, 16 * kMiB + 8, 32 * kMiB + 8, 40 * kMiB - 8}) {
    p.poke_u64(base + off, kValue);
  }
  p.failing_reads = {{base + 32 * kMiB - 16, base + 32 * kMiB - 8}};
  auto proc = open(backend, 1);
  for (unsigned threads : {1u, 4u}) {
    fm_core::ScanStats stats;
    const auto hits = fm_core::find_instances(*proc, kValue, {.threads = threads}, &stats);
    EXPECT_EQ(hits, (std::vector<std::uint64_t>{base + 8, base + 32 * kMiB + 8, base + 40 * kMiB - 8}));
    EXPECT_EQ(stats.chunks_read, 2u);
    EXPECT_EQ(stats.chunks_skipped, 1u);
    EXPECT_EQ(stats.bytes_read, 24 * kMiB);
  }
}

// Small regions are read in batches; one that fails is passed over and the batch goes on.
TEST(Scan, FailingSmallRegionInsideABatch) {
  ScriptedBackend backend;
  ScriptedProcess& p = backend.add_process(1, "fm.exe");
  std::vector<std::uint64_t> expected;
  for (std::uint64_t i = 0; i < 12; ++i) {
    const std::uint64_t base = 0x800000 + i * 0x10000;
    p.regions.push_back({base, 0x3000, RegionState::kCommit, protection::kReadOnly});
    p.poke_u64(base + 0x2FF8, kValue);
    if (i == 5) {
      p.failing_reads.push_back({base + 0x100, base + 0x101});
    } else {
      expected.push_back(base + 0x2FF8);
    }
  }
  fm_core::ScanStats stats;
  EXPECT_EQ(fm_core::find_instances(*open(backend, 1), kValue, {}, &stats), expected);
  EXPECT_EQ(stats.chunks_skipped, 1u);
}

TEST(Scan, FailedRegionQueryEndsTheWalk) {
  ScriptedBackend backend;
  ScriptedProcess& p = backend.add_process(1, "fm.exe");
  p.regions = {{0x10000, 0x1000, RegionState::kCommit, protection::kReadWrite},
               {0x30000, 0x1000, RegionState::kCommit, protection::kReadWrite}};
  p.poke_u64(0x10000, kValue);
  p.poke_u64(0x30000, kValue);
  p.query_fails_from = 0x20000;
  EXPECT_EQ(fm_core::find_instances(*open(backend, 1), kValue), std::vector<std::uint64_t>{0x10000});
}

// Random memory over regions of every size class, with failing reads, checked against the rules
// as written. Bytes come from a two-letter alphabet so that occurrences, misaligned and
// overlapping ones included, are frequent.
TEST(Scan, MatchesTheLiteralRulesOnRandomMemory) {
  std::mt19937_64 rng(20270101);
  const std::byte letters[2] = {std::byte{0x11}, std::byte{0x22}};
  for (int round = 0; round < 6; ++round) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= std::uint64_t(std::to_integer<int>(letters[rng() % 2])) << (8 * i);
    if (round == 0) value = 0x1111'1111'1111'1111ULL;  // period 1
    if (round == 1) value = 0x2211'1111'1111'1111ULL;  // no period below 8

    ScriptedBackend backend;
    ScriptedProcess& p = backend.add_process(1, "fm.exe");
    std::uint64_t base = 0x100000;
    const std::uint64_t sizes[] = {0x1000, 0x3000, 0x20000, 3 * kMiB + 0x1000, 17 * kMiB, 0x2000};
    for (std::uint64_t size : sizes) {
      p.regions.push_back({base, size, RegionState::kCommit, protection::kReadWrite});
      // Dense letters at the start of the region and around every chunk and piece edge.
      for (std::uint64_t edge = 0; edge < size; edge += kMiB) {
        const std::uint64_t from = edge == 0 ? 0 : edge - 64;
        for (std::uint64_t off = from; off < std::min(size, edge + 256); ++off) {
          p.memory[base + off] = letters[rng() % 2];
        }
      }
      if (rng() % 3 == 0) p.failing_reads.push_back({base + size / 2, base + size / 2 + 1});
      base += size + 0x10000;
    }
    auto proc = open(backend, 1);
    const auto expected = literal_scan(*proc, value);
    for (unsigned threads : {1u, 3u}) {
      EXPECT_EQ(fm_core::find_instances(*proc, value, {.threads = threads}), expected)
          << "round " << round << " threads " << threads << std::hex << " value " << value;
    }
  }
}

TEST(ChunkHits, MatchesTheLiteralSearch) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::byte> buf(8 + rng() % 600);
    for (auto& b : buf) b = std::byte(0x30 + rng() % 2);
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= std::uint64_t(0x30 + rng() % 2) << (8 * i);
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i + 8 <= buf.size();) {
      if (std::memcmp(buf.data() + i, &value, 8) == 0) {
        if (i % 8 == 0) expected.push_back(i);
        i += 8;
      } else {
        ++i;
      }
    }
    EXPECT_EQ(fm_core::chunk_hits(buf, value), expected) << std::hex << value;
    // Without overlapping occurrences, every aligned copy counts; both word loops agree.
    std::vector<std::size_t> aligned;
    for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
      if (std::memcmp(buf.data() + i, &value, 8) == 0) aligned.push_back(i);
    }
    EXPECT_EQ(fm_core::portable_word_hits(buf, value), aligned);
  }
}

}  // namespace
