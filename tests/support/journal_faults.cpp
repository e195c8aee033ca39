// journal_faults.cpp — the journal faults of the core tests: a second connection's write lock,
// query_only, and a VFS shim whose writes answer SQLITE_FULL while the fault is armed.
#include "support/journal_faults.hpp"

#include <sqlite3.h>

#include <array>
#include <atomic>

#include "fm_core/common/sqlite.hpp"
#include "fm_core/common/test_point.hpp"

namespace test_support {
namespace {

std::atomic<bool> g_disk_full{false};
sqlite3_vfs* g_real_vfs = nullptr;
sqlite3_vfs g_shim_vfs;

// SQLite's unix VFS gives the database and its WAL different method tables: one copy each, with
// an xWrite that can fail. Filled on open, under SQLite's own open path (tests are one thread).
struct ShimMethods {
  const sqlite3_io_methods* real = nullptr;
  sqlite3_io_methods shim{};
};
std::array<ShimMethods, 8> g_methods;

int shim_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  if (g_disk_full) return SQLITE_FULL;
  for (const ShimMethods& m : g_methods)
    if (file->pMethods == &m.shim) return m.real->xWrite(file, data, amount, offset);
  return SQLITE_IOERR_WRITE;
}

// The real file lives in our file object; only its method table is swapped for a copy whose
// xWrite can fail.
int shim_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  const int rc = g_real_vfs->xOpen(g_real_vfs, name, file, flags, out_flags);
  if (rc != SQLITE_OK || file->pMethods == nullptr) return rc;
  for (ShimMethods& m : g_methods) {
    if (m.real == nullptr) {
      m.real = file->pMethods;
      m.shim = *file->pMethods;
      m.shim.xWrite = shim_write;
    }
    if (m.real == file->pMethods) {
      file->pMethods = &m.shim;
      break;
    }
  }
  return rc;
}

JournalFaultAt* g_active = nullptr;

}  // namespace

void install_full_disk_vfs() {
  if (g_real_vfs != nullptr) return;
  g_real_vfs = sqlite3_vfs_find(nullptr);
  g_shim_vfs = *g_real_vfs;
  g_shim_vfs.zName = "full-disk-shim";
  g_shim_vfs.xOpen = shim_open;
  sqlite3_vfs_register(&g_shim_vfs, 1);
}

namespace {
// Every test binary that links these faults gets the shim before any test opens a database.
[[maybe_unused]] const bool g_installed = (install_full_disk_vfs(), true);
}  // namespace

std::string_view journal_fault_text(JournalFault fault) {
  switch (fault) {
    case JournalFault::kLocked: return "database is locked";
    case JournalFault::kReadOnly: return "attempt to write a readonly database";
    case JournalFault::kFull: return "database or disk is full";
  }
  return {};
}

const char* journal_fault_name(JournalFault fault) {
  switch (fault) {
    case JournalFault::kLocked: return "locked";
    case JournalFault::kReadOnly: return "read-only";
    case JournalFault::kFull: return "full";
  }
  return "";
}

JournalFaultAt::JournalFaultAt(fm_core::Journal& journal, JournalFault fault, std::string point)
    : journal_(journal), fault_(fault), point_(std::move(point)) {
  g_active = this;
  fm_core::set_test_point_hook(&JournalFaultAt::on_point);
}

JournalFaultAt::~JournalFaultAt() { clear(); }

void JournalFaultAt::on_point(std::string_view point) {
  JournalFaultAt* fault = g_active;
  if (fault == nullptr) return;
  if (!fault->armed_ && !fault->spent_ && point == fault->point_) return fault->arm();
  if (fault->armed_ && point != fault->point_) fault->lift();  // the job has moved on
}

void JournalFaultAt::arm() {
  armed_ = true;
  switch (fault_) {
    case JournalFault::kLocked: {
      sqlite3_busy_timeout(journal_.db(), 10);
      const char* file = sqlite3_db_filename(journal_.db(), "main");
      auto other = fm_core::sqlite_open(file);
      if (other && fm_core::sqlite_exec(other->get(), "BEGIN IMMEDIATE"))
        locker_ = std::move(*other);
      break;
    }
    case JournalFault::kReadOnly:
      (void)fm_core::sqlite_exec(journal_.db(), "PRAGMA query_only=1");
      break;
    case JournalFault::kFull: g_disk_full = true; break;
  }
}

void JournalFaultAt::clear() {
  if (g_active == this) {
    fm_core::set_test_point_hook(nullptr);
    g_active = nullptr;
  }
  lift();
}

void JournalFaultAt::lift() {
  if (!armed_) return;
  armed_ = false;
  spent_ = true;
  g_disk_full = false;
  (void)fm_core::sqlite_exec(journal_.db(), "PRAGMA query_only=0");
  if (locker_) {
    (void)fm_core::sqlite_exec(locker_.get(), "ROLLBACK");
    locker_ = {};
  }
  sqlite3_busy_timeout(journal_.db(), fm_core::kJournalBusyTimeoutMs);
}

}  // namespace test_support
