// applied_rows.hpp — the rows still applied on each byte of the players' objects, as an undo and
// its settle look them up. A row's undo writes its old value over the byte; while a newer row on
// that byte stays applied, the byte is the newer row's, so the older row is not undone (it is a
// conflict), whatever the byte holds. One query reads every applied attribute, personality and
// CA/PA row above an id (the ids of the rows being undone start there), keyed by player and byte.
// Only rows written to the attached game count: one written to an earlier run of it says
// nothing of that game's bytes. Callers hold the context's journal lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "fm_core/common/identity.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/editing/journal_entry.hpp"
#include "fm_core/game_link/game_session.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace fm_core {

class AppliedRows {
 public:
  // The applied rows with an id above `after`, of those written to `attached`.
  static Result<AppliedRows> load(Journal& journal, std::int64_t after,
                                  const std::optional<GameSession>& attached);

  // The ids of the applied rows on `e`'s byte with an id above `e`'s, oldest first; empty for a
  // row of no player byte (a contract row, an unknown name).
  std::span<const std::int64_t> newer_than(const JournalEntry& e) const;

 private:
  using ByteKey = std::tuple<std::string, std::string, std::string, std::uint64_t>;
  std::map<ByteKey, std::vector<std::int64_t>> by_byte_;  // each list in id order
};

// The newest of `newer` (ids, oldest first) that is not in `except`: the row that holds the byte
// while it stays applied. None when every one of them is in `except`.
std::optional<std::int64_t> newest_still_applied(std::span<const std::int64_t> newer,
                                                 const std::unordered_set<std::int64_t>& except);


}  // namespace fm_core
