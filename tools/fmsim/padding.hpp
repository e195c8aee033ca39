// padding.hpp — the unrelated memory around the game's objects, and the filler bytes used
// wherever the game holds something the tool does not read. Padding is mapped in four pieces,
// two above and two below an address range kept for the object heap, so that the objects lie
// between unrelated memory; its pages are touched (resident) on background threads while the
// caller builds the world.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "mapping.hpp"

namespace fmsim {

// A filler word: never a canonical user-space address, so never a pointer that reads.
std::uint64_t filler_word(std::uint64_t x);
// Fills `n` bytes (a multiple of 8 is filled; a tail is left) with filler words chosen by `seed`.
void fill_unrelated(std::uint8_t* p, std::size_t n, std::uint64_t seed);

class Padding {
 public:
  // Maps `mib` MiB of padding around a reserved heap range and starts filling it.
  static Padding start(std::uint64_t mib, std::uint64_t seed);
  Padding() = default;
  Padding(Padding&&) = default;
  Padding& operator=(Padding&&) = default;
  ~Padding();

  bool started() const { return started_; }
  // The address range reserved for the object heap (PROT_NONE until used; may be empty).
  Mapping take_heap_area() { return std::move(heap_area_); }
  // Waits for the filling to end and gives the pieces.
  std::vector<Mapping> finish();

 private:
  std::vector<Mapping> pieces_;
  Mapping heap_area_;
  std::vector<std::thread> workers_;
  bool started_ = false;
};

}  // namespace fmsim
