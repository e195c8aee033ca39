// journal_writer_process.hpp — which copy of the program announced a journal row. Every row a job
// announces as pending records the process whose job writes it (pid and start time), so that a
// settle can tell a job that ended from one still under way: the pending rows of another copy
// that still runs are that copy's to finish, and a settle leaves them alone.
#pragma once

#include <cstdint>
#include <optional>

#include "fm_core/common/lib.hpp"
#include "fm_core/common/sqlite.hpp"

namespace fm_core {

struct WriterProcess {
  std::uint32_t pid = 0;
  std::uint64_t started = 0;  // process creation time, FILETIME ticks, as the game's is kept
  bool operator==(const WriterProcess&) const = default;
};

// This process; none when its start time cannot be read (its rows then name no writer, and are
// settled as rows of older copies of the program always were).
const std::optional<WriterProcess>& this_writer_process();

// Binds this process to `idx` (pid) and `idx` + 1 (start time), NULL to both without one.
Status bind_this_writer(sqlite3_stmt* stmt, int idx);

// Whether `writer` is another process that still runs: the same pid with the same start time,
// and a task of it alive. This process never counts: its jobs run one at a time under the
// context's journal lock, so its own pending rows are those of a job that has ended. A pid read
// in another pid namespace (a copy in a container sharing the folder) names no process here or
// another one, and counts as ended, as every row did before writers were recorded.
bool another_writer_runs(const WriterProcess& writer);

}  // namespace fm_core
