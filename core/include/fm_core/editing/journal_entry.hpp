// journal_entry.hpp — the read side of journal.db's `journal` table: one row as a `JournalEntry`
// (read strictly: a value of the wrong type or range fails the row with the storage error's
// text), the derived values the journal listing shows (the clause of a removed contract item,
// the unit and display values of a contract row). The updates a row gets after its insert (its
// write-ahead state, being marked undone) are in journal_pending.hpp. Used by the rollback engine,
// the journal listing and contract undo, all on the one connection kept in the context, under
// its journal lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fm_core/common/identity.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/common/sqlite.hpp"
#include "fm_core/game_link/clauses.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace fm_core {

// The column list of every journal SELECT, read by position in this order.
inline constexpr const char* JOURNAL_COLUMNS =
    "id, session_id, ts, first_name, last_name, birth, attr, old_raw, new_raw, status, "
    "field_kind, width, group_id, op, list_id, item_idx, item_bytes, list_begin, post_sig, "
    "proc_pid, proc_started, apply_id";

struct JournalEntry {
  std::int64_t id = 0;
  std::string session_id;
  std::int64_t ts = 0;
  std::string first_name;
  std::string last_name;
  std::string birth;
  std::string attr;
  std::string field_kind;  // 'attr', 'ca_pa', 'personality', 'contract_field'
  std::string field;       // a second copy of `attr`
  std::uint32_t old_raw = 0;
  std::uint32_t new_raw = 0;
  std::uint8_t width = 0;  // 1 for every 'attr' row whatever the column holds
  std::string status;      // 'applied' or 'undone'
  std::optional<std::string> group_id;
  std::optional<std::string> op;
  std::optional<std::string> list;
  std::optional<std::uint32_t> index;
  std::optional<std::string> item;
  std::optional<Clause> item_clause;
  std::optional<std::int64_t> list_begin;
  std::optional<std::string> post_sig;
  std::optional<std::uint32_t> proc_pid;
  std::optional<std::int64_t> proc_started;
  std::optional<std::string> unit;
  std::optional<double> old_value;
  std::optional<double> new_value;
  std::optional<std::string> apply_id;
  // Its write or undo is under way, or was cut short and waits for a settle (`pending` set).
  // Read by the listing only (journal_rows); the other reads leave it false.
  bool pending = false;

  // The player the row wrote.
  Identity identity() const { return {first_name, last_name, birth}; }
};

// One row of a statement selecting JOURNAL_COLUMNS; the first column that cannot be read fails.
Result<JournalEntry> read_journal_row(sqlite3_stmt* stmt);
// Every row of a prepared, bound statement; one unreadable row fails the whole collection.
// `expected`: room made at the start (a count made beforehand; any value is safe).
Result<std::vector<JournalEntry>> collect_journal_rows(sqlite3_stmt* stmt,
                                                       std::size_t expected = 0);
// The row with `id`: the entry, none when no row has it, or the storage error.
Result<std::optional<JournalEntry>> journal_get_entry(Journal& journal, std::int64_t id);
// Rows of one run (or all runs) in ascending id order, rows whose write is under way or waits
// for a settle included, with `pending` set on them.
Result<std::vector<JournalEntry>> journal_rows(Journal& journal,
                                               const std::optional<std::string>& session_id);


// The unit and factor of a contract row's `attr` ("wage", "clause:<kind>#<n>"); none otherwise.
std::optional<std::pair<std::string, double>> journal_unit_factor(std::string_view attr);
// Four bytes from hex pairs at text positions 2·(index + k), little-endian; none when a pair is
// not a base-16 number.
std::optional<std::uint32_t> hex_u32_at(std::string_view text, std::size_t index);

// The journal_list answer: one compact object per entry, optional keys only when present.
std::string journal_list_json(std::span<const JournalEntry> entries);

}  // namespace fm_core
