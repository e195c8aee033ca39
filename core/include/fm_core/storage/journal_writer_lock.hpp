// journal_writer_lock.hpp — one writer across running copies of the program. Every job that
// writes into the game and journals it (apply, contract apply, undo, contract undo) and the
// settling of rows left pending by a copy that died hold this lock from before their first
// journal commit to after their last, so two copies on one profile never interleave their rows
// and writes, and settling never judges rows of a write still under way. Inside one process the
// context's journal lock comes first; this lock is taken while it is held.
#pragma once

#include <chrono>
#include <filesystem>

#include "fm_core/common/lib.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace fm_core {

inline constexpr const char* kWriterBusy =
    "writer_busy: another copy of the program is writing to the game";

// The held lock; released when the object goes (or when the process dies). Move-only.
class JournalWriterLock {
 public:
  JournalWriterLock() = default;
  JournalWriterLock(UniqueFd folder, UniqueFd lock_file)
      : folder_(std::move(folder)), lock_file_(std::move(lock_file)) {}

 private:
  UniqueFd folder_;     // the journal's folder, locked
  UniqueFd lock_file_;  // "journal.lock" in it, locked for copies that lock only that file
};

// The folder of the journal's file; empty for a journal without a file.
std::filesystem::path journal_folder(const Journal& journal);

// Takes the lock, waiting at most `wait` (the journal's busy timeout) in all. Errors:
// kWriterBusy, or "journal folder: {}" / "journal.lock: {}" with the system's message when the
// folder or the file cannot be opened.
Result<JournalWriterLock> lock_journal_writer(
    const Journal& journal,
    std::chrono::milliseconds wait = std::chrono::milliseconds(kJournalBusyTimeoutMs));

}  // namespace fm_core
