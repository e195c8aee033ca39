// journal_faults.hpp — a journal.db that fails on purpose at a named test point of a writing job:
// locked by another connection (BEGIN IMMEDIATE; the journal's busy timeout cut to a few
// milliseconds), read-only (query_only), or on a full disk (every file write of SQLite answers
// SQLITE_FULL, through a VFS shim installed as the default for this process; it passes writes
// through untouched while no fault is armed). Used by the core tests of apply, undo and their
// contract counterparts; single-threaded use only.
#pragma once

#include <string>
#include <string_view>

#include "fm_core/storage/journal_db.hpp"

namespace test_support {

enum class JournalFault { kLocked, kReadOnly, kFull };

// The error text SQLite gives for each fault, as it appears after "journal_failed: ".
std::string_view journal_fault_text(JournalFault fault);
const char* journal_fault_name(JournalFault fault);

// Arms `fault` on `journal` when the job first passes `point` (fm_core/common/test_point.hpp), so
// the commit that follows fails (and every later passage of the same point while the job stays
// there), and lifts it when the job passes another point, on clear() or when the object goes.
class JournalFaultAt {
 public:
  JournalFaultAt(fm_core::Journal& journal, JournalFault fault, std::string point);
  ~JournalFaultAt();
  JournalFaultAt(const JournalFaultAt&) = delete;
  JournalFaultAt& operator=(const JournalFaultAt&) = delete;
  // Lifts the fault (the journal works again) and disarms the point.
  void clear();

 private:
  void arm();
  void lift();
  static void on_point(std::string_view point);

  fm_core::Journal& journal_;
  JournalFault fault_;
  std::string point_;
  bool armed_ = false;
  bool spent_ = false;  // armed once already: never again
  fm_core::SqliteDb locker_;  // the other connection holding the write lock
};

// Installs the full-disk VFS shim as the default (idempotent; done when the program starts).
void install_full_disk_vfs();

}  // namespace test_support
