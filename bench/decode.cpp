// decode.cpp — decoding speed on a generated game image: 200,000 plausible player objects with
// names, teams, clubs, nations, contracts and clause lists in one flat in-memory image read through
// a MemoryReader, decoded with one DecodeCaches as connect does. Also times the finishing steps of
// connect (regen threshold, estimates with a date) and the player row JSON of the whole list.
// Prints figures; asserts nothing.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fm_core/game_link/game_date.hpp"
#include "fm_core/game_link/player_decode.hpp"
#include "fm_core/game_link/player_json.hpp"
#include "fm_core/game_link/process.hpp"

using namespace fm_core;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kContractVtable = 0x7FF6'0000'2000;

// One contiguous readable image; any read inside it succeeds, any other fails. Its addresses are
// the real addresses of the bytes in this process, so the process backend can read it too.
class FlatMemory : public MemoryReader {
 public:
  explicit FlatMemory(std::size_t capacity) {
    bytes.reserve(capacity);
    base = reinterpret_cast<std::uint64_t>(bytes.data());
  }
  Status read(std::uint64_t addr, std::span<std::byte> out) const override {
    if (addr < base || addr - base > bytes.size() || bytes.size() - (addr - base) < out.size())
      return fail("unreadable");
    std::memcpy(out.data(), bytes.data() + (addr - base), out.size());
    return ok();
  }
  std::uint64_t alloc(std::size_t size) {
    if (bytes.size() + size + 16 > bytes.capacity()) {
      std::fprintf(stderr, "image capacity exceeded\n");
      std::exit(1);
    }
    const std::uint64_t addr = base + bytes.size();
    bytes.resize(bytes.size() + (size + 15) / 16 * 16);
    return addr;
  }
  template <class T>
  void put(std::uint64_t addr, T v) {
    std::memcpy(bytes.data() + (addr - base), &v, sizeof v);
  }
  std::uint64_t string(const std::string& text) {
    const std::uint64_t addr = alloc(4 + text.size());
    put<std::uint32_t>(addr, static_cast<std::uint32_t>(text.size()));
    std::memcpy(bytes.data() + (addr - base) + 4, text.data(), text.size());
    return addr;
  }
  std::uint64_t cell(std::uint64_t target) {
    const std::uint64_t addr = alloc(8);
    put<std::uint64_t>(addr, target);
    return addr;
  }
  std::vector<std::byte> bytes;
  std::uint64_t base = 0;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of this process (user + system): on a busy machine the wall clock also counts the
// time other programs ran.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 200'000;
  std::mt19937_64 rng(2027);
  FlatMemory mem(count * 1280 + (64u << 20));

  std::vector<std::uint64_t> first_cells, last_cells, teams, nations;
  for (int i = 0; i < 600; ++i) first_cells.push_back(mem.cell(mem.string("First" + std::to_string(i))));
  for (int i = 0; i < 4000; ++i)
    last_cells.push_back(mem.cell(mem.string("Lastname-" + std::to_string(i) + "-ö")));
  for (int i = 0; i < 2500; ++i) {
    const std::uint64_t club = mem.alloc(256);
    mem.put<std::uint32_t>(club + 12, 1000 + i);
    mem.put<std::uint64_t>(club + 200, mem.string("Club " + std::to_string(i) + " FC"));
    const std::uint64_t team = mem.alloc(64);
    mem.put<std::uint64_t>(team + 48, club);
    teams.push_back(team);
  }
  for (int i = 0; i < 220; ++i) {
    const std::uint64_t nation = mem.alloc(64);
    mem.put<std::uint64_t>(nation + 24, mem.string("Nation " + std::to_string(i)));
    mem.put<std::uint64_t>(nation + 40, mem.string(std::string(3, static_cast<char>('A' + i % 26))));
    nations.push_back(nation);
  }

  std::vector<std::uint64_t> candidates;
  candidates.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t p = mem.alloc(player_layout::kBlockSize);
    std::byte* block = mem.bytes.data() + (p - mem.base);
    for (std::size_t off = 336; off <= 404; ++off) block[off] = std::byte(rng() % 21);
    for (std::size_t off = 351; off <= 404; ++off) block[off] = std::byte(rng() % 101);
    for (std::size_t off = 760; off < 768; ++off) block[off] = std::byte(1 + rng() % 20);
    mem.put<std::uint64_t>(p, 0x7FF6'0000'1000);
    mem.put<std::uint64_t>(p + 304, rng() % 10 ? teams[rng() % teams.size()] : 0);
    mem.put<std::uint16_t>(p + 566, static_cast<std::uint16_t>(rng() % 10001));
    mem.put<std::uint8_t>(p + 612, static_cast<std::uint8_t>(40 + rng() % 150));
    mem.put<std::uint8_t>(p + 614, static_cast<std::uint8_t>(80 + rng() % 120));
    mem.put<std::uint32_t>(p + 660, static_cast<std::uint32_t>(i < count * 9 / 10 ? 1 + i : 2'050'000'000 + i));
    mem.put<std::uint64_t>(p + 728, first_cells[rng() % first_cells.size()]);
    mem.put<std::uint64_t>(p + 736, last_cells[rng() % last_cells.size()]);
    mem.put<std::uint64_t>(p + 752, nations[rng() % nations.size()]);
    mem.put<std::uint16_t>(p + 784, static_cast<std::uint16_t>(1 + rng() % 365));
    mem.put<std::uint16_t>(p + 786, static_cast<std::uint16_t>(1985 + rng() % 25));

    const std::uint64_t contract = mem.alloc(160);
    const std::uint64_t items = mem.alloc(24);
    mem.put<std::uint64_t>(contract, kContractVtable);
    mem.put<std::uint32_t>(contract + 32, static_cast<std::uint32_t>(rng() % 200'000));
    mem.put<std::uint16_t>(contract + 68, static_cast<std::uint16_t>(1 + rng() % 365));
    mem.put<std::uint16_t>(contract + 70, static_cast<std::uint16_t>(2020 + rng() % 7));
    mem.put<std::uint16_t>(contract + 72, static_cast<std::uint16_t>(1 + rng() % 365));
    mem.put<std::uint16_t>(contract + 74, static_cast<std::uint16_t>(2027 + rng() % 5));
    mem.put<std::uint64_t>(contract + 104, items);
    mem.put<std::uint64_t>(contract + 112, items + 24);
    mem.put<std::uint32_t>(items, 0xFFFFFFFF);
    mem.put<std::uint32_t>(items + 4, 0x0003000A);  // annual wage rise
    mem.put<std::uint32_t>(items + 8, 5000);
    mem.put<std::uint32_t>(items + 12, 0x00210000);  // goal bonus
    mem.put<std::uint32_t>(items + 16, static_cast<std::uint32_t>(rng() % 50'000'000));
    mem.put<std::uint32_t>(items + 20, 0x0000FFFF);  // minimum release fee
    mem.put<std::uint64_t>(p + 816, contract);
    candidates.push_back(p);
  }
  std::printf("image: %zu players, %.1f MiB\n", count, mem.bytes.size() / 1048576.0);

  const int runs = argc > 2 ? std::stoi(argv[2]) : 3;

  // The floor on this machine: one block read per object and a bare row of the same shape (two
  // short lists and three texts) pushed into a fresh list. Its list is plain fresh memory, one
  // page fault per 4 KiB, while decode_players asks for huge pages, so a cold decode can beat
  // it; the warm floor below is the true bound.
  const auto floor_pass = [&] {
    const double cpu_start = cpu_seconds();
    std::vector<Player> bare;
    bare.reserve(candidates.size());
    std::array<std::byte, player_layout::kBlockSize> block;
    for (const std::uint64_t addr : candidates) {
      if (!mem.read(addr, block)) continue;
      Player p;
      p.addr = addr;
      p.first_name = "First1";
      p.last_name = "Lastname-1-x";
      p.birth = "2000-01-01";
      p.attrs.assign(47, static_cast<std::uint8_t>(block[400]));
      p.positions.assign(15, static_cast<std::uint8_t>(block[340]));
      bare.push_back(std::move(p));
    }
    return cpu_seconds() - cpu_start;
  };
  double floor_cpu = 1e9;
  for (int run = 0; run < runs; ++run) floor_cpu = std::min(floor_cpu, floor_pass());
  std::printf("floor (block read + bare row): %.3f s cpu (%.0f players/s)\n", floor_cpu,
              candidates.size() / floor_cpu);

  double best = 1e9;
  double best_cpu = 1e9;
  std::vector<Player> rows;
  const auto decode_pass = [&] {
    rows = {};
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    DecodeCaches caches(kContractVtable);
    rows = decode_players(mem, candidates, caches);
    best = std::min(best, seconds_since(start));
    best_cpu = std::min(best_cpu, cpu_seconds() - cpu_start);
  };
  for (int run = 0; run < runs; ++run) decode_pass();
  std::printf("decode: %zu rows, best of %d: %.3f s wall (%.0f players/s), %.3f s cpu (%.0f players/s)\n",
              rows.size(), runs, best, rows.size() / best, best_cpu, rows.size() / best_cpu);

  // The same image read through the process backend of this machine (this process reading
  // itself): one system call per read, or the object blocks in batches.
  if (auto handle = system_process_backend().open_process(static_cast<std::uint32_t>(::getpid()),
                                                         ProcessAccess::kQueryRead)) {
    const GameProcess game(std::move(*handle), "", std::nullopt, 0);
    double single_cpu = 1e9;
    double batch_cpu = 1e9;
    std::size_t single_rows = 0, batch_rows = 0;
    for (int run = 0; run < runs; ++run) {
      double cpu_start = cpu_seconds();
      DecodeCaches single_caches(kContractVtable);
      single_rows = decode_players(static_cast<const MemoryReader&>(game), candidates, single_caches).size();
      single_cpu = std::min(single_cpu, cpu_seconds() - cpu_start);
      cpu_start = cpu_seconds();
      DecodeCaches batch_caches(kContractVtable);
      batch_rows = decode_players(game, candidates, batch_caches).size();
      batch_cpu = std::min(batch_cpu, cpu_seconds() - cpu_start);
    }
    std::printf("process reads: %zu rows, %.3f s cpu (%.0f players/s); batched blocks: %zu rows, "
                "%.3f s cpu (%.0f players/s)\n",
                single_rows, single_cpu, single_rows / single_cpu, batch_rows, batch_cpu,
                batch_rows / batch_cpu);
  } else {
    std::printf("process reads: not available (%s)\n", handle.error().text().c_str());
  }

  auto start = Clock::now();
  const auto threshold = apply_regen_threshold(rows);
  refresh_estimates(rows, std::string("2027-03-01"));
  std::printf("regen threshold %u and estimates: %.3f s\n", threshold.value_or(0),
              seconds_since(start));

  // Row JSON of the whole list, against the floor of appending the same number of bytes.
  double json_cpu = 1e9;
  double floor_json_cpu = 1e9;
  std::size_t json_bytes = 0;
  const auto json_pass = [&] {
    double cpu_start = cpu_seconds();
    std::string out;
    JsonObjectWriter w(out);
    write_player_list(w, "rows", rows);
    w.close();
    json_cpu = std::min(json_cpu, cpu_seconds() - cpu_start);
    json_bytes = out.size();

    cpu_start = cpu_seconds();
    const std::string row(json_bytes / std::max<std::size_t>(rows.size(), 1), 'x');
    std::string plain;
    plain.reserve(rows.size() * 900);
    for (std::size_t i = 0; i < rows.size(); ++i) plain += row;
    floor_json_cpu = std::min(floor_json_cpu, cpu_seconds() - cpu_start);
  };
  for (int run = 0; run < runs; ++run) json_pass();
  std::printf("row JSON: %.1f MiB, %.3f s cpu (%.0f rows/s); floor (plain append): %.3f s cpu\n",
              json_bytes / 1048576.0, json_cpu, rows.size() / json_cpu, floor_json_cpu);

  // Warm passes: every figure above writes memory the process has never touched (the allocator
  // hands large blocks back to the system when they are freed), so it counts a page fault per
  // page. Here the allocator keeps what it frees, one untimed pass fills its heap, and the timed
  // passes reuse those pages: the cost of the work alone.
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  floor_pass();
  decode_pass();
  json_pass();
  floor_cpu = best = best_cpu = json_cpu = floor_json_cpu = 1e9;
  for (int run = 0; run < runs; ++run) {
    floor_cpu = std::min(floor_cpu, floor_pass());
    decode_pass();
    json_pass();
  }
  std::printf("warm floor (block read + bare row): %.3f s cpu (%.0f players/s)\n", floor_cpu,
              candidates.size() / floor_cpu);
  std::printf("warm decode: %zu rows, %.3f s cpu (%.0f players/s)\n", rows.size(), best_cpu,
              rows.size() / best_cpu);
  std::printf("warm row JSON: %.3f s cpu (%.0f rows/s); floor (plain append): %.3f s cpu\n",
              json_cpu, rows.size() / json_cpu, floor_json_cpu);
  return 0;
}
