// image_map.hpp — the map from game id to image of one pack and kind: an open-addressing hash
// table of 16-byte slots (id, folder position, name position) with linear probing, so a pack of
// 100,000 id-named files costs about 2 MiB and one allocation per growth, not one per entry.
// Filled once by the index builder, then only read (image requests, status counts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace fm_core::graphics {

// One image of a pack. Images named "<id>.png" keep no name, so a pack of such files holds
// little more than ids and folder positions.
struct ImageEntry {
  static constexpr std::uint32_t kNoName = 0xFFFFFFFFu;
  std::uint32_t dir = 0;         // position in PackIndex::dirs (below 0xFFFFFFFF)
  std::uint32_t name = kNoName;  // position in the pack's name table; kNoName: "<id>.png"
};

class ImageMap {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The entry of `id`, or null.
  const ImageEntry* find(std::uint64_t id) const;
  // Adds `entry` under `id` unless the map has the id: the entry in the map and whether it was
  // added. The pointer stays valid until the next insertion.
  std::pair<ImageEntry*, bool> try_emplace(std::uint64_t id, ImageEntry entry);
  // Bytes held by the table.
  std::size_t memory_bytes() const { return slots_.capacity() * sizeof(Slot); }

 private:
  static constexpr std::uint32_t kFree = 0xFFFFFFFFu;  // in Slot::entry.dir
  struct Slot {
    std::uint64_t id = 0;
    ImageEntry entry{kFree, ImageEntry::kNoName};
  };
  std::size_t slot_of(std::uint64_t id) const;
  void grow();

  std::vector<Slot> slots_;  // size a power of two, or empty
  std::size_t size_ = 0;
};

}  // namespace fm_core::graphics
