// image_map.cpp — the open-addressing id map. The slot of an id is its low bits with its higher
// bits folded in: runs of consecutive ids (the usual case: a pack's files and records) land in
// consecutive slots, so filling and reading stay within a few cache lines, while ids that differ
// only above the table's bits still spread. The table grows to twice its size when more than 4
// of 5 slots would be taken.
#include "fm_core/graphics/image_map.hpp"

namespace fm_core::graphics {

namespace {

std::uint64_t fold(std::uint64_t id) { return id ^ (id >> 20) ^ (id >> 40); }

}  // namespace

std::size_t ImageMap::slot_of(std::uint64_t id) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = static_cast<std::size_t>(fold(id)) & mask;
  while (slots_[slot].entry.dir != kFree && slots_[slot].id != id) slot = (slot + 1) & mask;
  return slot;
}

const ImageEntry* ImageMap::find(std::uint64_t id) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[slot_of(id)];
  return slot.entry.dir == kFree ? nullptr : &slot.entry;
}

std::pair<ImageEntry*, bool> ImageMap::try_emplace(std::uint64_t id, ImageEntry entry) {
  if ((size_ + 1) * 5 > slots_.size() * 4) grow();
  Slot& slot = slots_[slot_of(id)];
  if (slot.entry.dir != kFree) return {&slot.entry, false};
  slot.id = id;
  slot.entry = entry;
  ++size_;
  return {&slot.entry, true};
}

void ImageMap::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
  for (const Slot& slot : old)
    if (slot.entry.dir != kFree) slots_[slot_of(slot.id)] = slot;
}

}  // namespace fm_core::graphics
