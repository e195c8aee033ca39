// undo_unit.hpp — the units of work of one undo call, as the rollback engine checks them and
// the CA/PA rule judges them: a single row or a CA/PA group, with the bytes it puts back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fm_core/common/identity.hpp"
#include "fm_core/editing/journal_entry.hpp"
#include "fm_core/editing/edit_target.hpp"

namespace fm_core {

struct UndoItem {
  std::int64_t key = 0;
  std::optional<std::string> group_id;
  std::int64_t id = 0;                // single entry
  std::vector<JournalEntry> entries;  // group
};

// One byte to put back: its row, its address, the byte the row wrote, the byte to restore and
// the newer rows applied on it, which must all be undone first.
struct UndoByte {
  std::int64_t id = 0;
  std::uint64_t at = 0;
  std::uint8_t written = 0;
  std::uint8_t restore = 0;
  std::span<const std::int64_t> newer;  // ids, oldest first
};

// A unit of work that passed its checks, with its bytes (newest write first for a group).
struct ReadyUndo {
  const UndoItem* item = nullptr;
  std::int64_t id = 0;  // single entry
  Identity who;
  std::uint64_t player = 0;  // the player object's address
  std::vector<UndoByte> bytes;
  std::vector<std::int64_t> ids;  // every row it covers
  std::size_t group_index = 0;    // its place in result.groups

  bool raises_ca() const {
    for (const UndoByte& b : bytes)
      if (b.at == player + kCaOffset && b.restore > b.written) return true;
    return false;
  }
  bool lowers_pa() const {
    for (const UndoByte& b : bytes)
      if (b.at == player + kPaOffset && b.restore < b.written) return true;
    return false;
  }
};

}  // namespace fm_core
