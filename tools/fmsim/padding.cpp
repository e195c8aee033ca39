// padding.cpp — see padding.hpp. Touching 2 GiB page by page costs seconds on a virtual machine;
// huge pages, one thread per piece and overlapping the work with world building bring the
// simulator's start-up with --pad-mib 2048 to a few seconds.
#include "padding.hpp"

#include <algorithm>
#include <cstring>

namespace fmsim {
namespace {

constexpr std::uint64_t kPage = 4096;
constexpr std::size_t kHeapArea = std::size_t{64} << 30;  // address space only

// 64 KiB of filler words, computed once; fill_unrelated copies from it at a place chosen by the
// seed, which is as unrelated as memory needs to be and runs at memcpy speed.
const std::vector<std::uint8_t>& filler_block() {
  static const std::vector<std::uint8_t> kBlock = [] {
    std::vector<std::uint8_t> b(2 * 65536);
    for (std::size_t i = 0; i < b.size() / 8; ++i) {
      std::uint64_t v = filler_word(i + 0x5EED);
      std::memcpy(b.data() + 8 * i, &v, 8);
    }
    return b;
  }();
  return kBlock;
}

}  // namespace

std::uint64_t filler_word(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDULL;
  x ^= x >> 33;
  return x | 0xF000000000000000ULL;
}

void fill_unrelated(std::uint8_t* p, std::size_t n, std::uint64_t seed) {
  const std::uint8_t* block = filler_block().data();
  std::size_t at = (filler_word(seed) % 8192) * 8;  // < 64 KiB, 8-aligned
  while (n > 0) {
    std::size_t k = std::min<std::size_t>(n, 65536);
    std::memcpy(p, block + at, k & ~std::size_t{7});
    p += k;
    n -= k;
    at = (at + 4096) % 65536;
  }
}

Padding Padding::start(std::uint64_t mib, std::uint64_t seed) {
  Padding pad;
  pad.started_ = true;
  filler_block();  // built once, before the threads share it
  const std::uint64_t piece = ((mib << 20) / 4 + kPage - 1) / kPage * kPage;
  auto map_piece = [&] {
    if (piece) pad.pieces_.push_back(map_anonymous(piece));
  };
  map_piece();
  map_piece();
  void* area = mmap(nullptr, kHeapArea, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area != MAP_FAILED) pad.heap_area_ = Mapping(area, kHeapArea);
  map_piece();
  map_piece();
  for (std::size_t k = 0; k < pad.pieces_.size(); ++k) {
    std::uint8_t* data = pad.pieces_[k].data();
    pad.workers_.emplace_back([data, piece, s = seed * 131 + k] {
      madvise(data, piece, MADV_HUGEPAGE);
      madvise(data, piece, MADV_POPULATE_WRITE);
      fill_unrelated(data, piece, s);
    });
  }
  return pad;
}

std::vector<Mapping> Padding::finish() {
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  return std::move(pieces_);
}

Padding::~Padding() {
  for (std::thread& t : workers_) t.join();
}

}  // namespace fmsim
