// applied_rows.hpp — the rows still applied on each byte of the players' objects, as an undo and
// its settle look them up. A row's undo writes its old value over the byte; while a newer row on
// that byte stays applied, the byte is the newer row's, so the older row is not undone (it is a
// conflict), whatever the byte holds. One query reads every applied attribute, personality and
// CA/PA row above an id (the ids of the rows being undone start there), keyed by player and byte.
// Only rows written to the attached game count: one written to an earlier run of it says
// nothing of that game's bytes. Callers hold the context's journal lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "fm_core/common/identity.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/editing/journal_entry.hpp"
#include "fm_core/game_link/game_session.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace fm_core {

// One applied row of a byte.
struct AppliedRow {
  std::int64_t id = 0;
  std::uint8_t new_raw = 0;  // the byte it wrote
  bool pending = false;      // its write (or undo) is under way or was left unsettled
};

class AppliedRows {
 public:
  // The applied rows with an id above `after`, of those written to `attached`.
  static Result<AppliedRows> load(Journal& journal, std::int64_t after,
                                  const std::optional<GameSession>& attached);

  // The applied rows on `e`'s byte with an id above `e`'s, oldest first; empty for a row of no
  // player byte (a contract row, an unknown name).
  std::span<const AppliedRow> newer_than(const JournalEntry& e) const;

 private:
  Status add_rows(sqlite3_stmt* stmt, const std::optional<GameSession>& attached);

  using ByteKey = std::tuple<std::string, std::string, std::string, std::uint64_t>;
  std::map<ByteKey, std::vector<AppliedRow>> by_byte_;  // each list in id order
};

}  // namespace fm_core
