// journal_writer_lock.cpp — the lock that makes one copy of the program at a time the writer of
// journal.db and of the game: flock(LOCK_EX) on the folder that holds journal.db, opened as a
// directory. A lock on a file beside the journal is lost to whoever unlinks or replaces that
// file (a user, a cleaner, a sync tool): the next copy opens the new file and locks it while the
// first still holds the old one. The folder cannot go that way: it cannot be unlinked while the
// journal lies in it, and renaming it takes the journal along, so the copies that reach this
// journal through its folder lock one and the same folder. A flock belongs to the open file description, so closing some
// other descriptor of the folder (as SQLite does when it syncs a directory) never drops it, and
// SQLite's own locks on journal.db (fcntl byte ranges) are separate from it; the kernel releases
// it when its holder dies, however it dies.
//
// "journal.lock" beside the file is still locked after the folder, for copies of the program that
// lock only that file: one of them and one of these still exclude each other while nobody
// touches the file.
//
// Not covered: a journal on a network file system. There flock may be emulated with byte-range
// locks (which need a descriptor open for writing, so the folder refuses them), or not be seen by
// other machines at all; where the folder cannot be locked the lock on journal.lock alone is
// taken, as before.
//
// Usual case: both free at once. Worst case: polled every few milliseconds for the whole wait,
// then "writer_busy".
#include "fm_core/storage/journal_writer_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace fm_core {
namespace {

using Deadline = std::chrono::steady_clock::time_point;

enum class Taken { kYes, kBusy, kRefused };

// flock(LOCK_EX) on `fd`, polled until `deadline`; kRefused when the file system refuses the
// lock itself (errno tells why).
Taken take(int fd, Deadline deadline) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Taken::kYes;
    if (errno != EWOULDBLOCK && errno != EINTR) return Taken::kRefused;
    if (std::chrono::steady_clock::now() >= deadline) return Taken::kBusy;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::filesystem::path journal_folder(const Journal& journal) {
  const char* file = sqlite3_db_filename(journal.db(), "main");
  if (file == nullptr || *file == '\0') return {};
  return std::filesystem::path(file).parent_path();
}

Result<JournalWriterLock> lock_journal_writer(const Journal& journal,
                                              std::chrono::milliseconds wait) {
  const std::filesystem::path folder_path = journal_folder(journal);
  if (folder_path.empty()) return JournalWriterLock{};  // a journal in memory has no other writer
  const Deadline deadline = std::chrono::steady_clock::now() + wait;
  UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return fail(system_error("journal folder"));
  switch (take(folder.get(), deadline)) {
    case Taken::kYes: break;
    case Taken::kBusy: return fail(kWriterBusy);
    case Taken::kRefused: folder.reset(); break;  // a file system without flock on folders
  }
  UniqueFd lock_file(
      ::open((folder_path / "journal.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock_file.valid()) return fail(system_error("journal.lock"));
  switch (take(lock_file.get(), deadline)) {
    case Taken::kYes: break;
    case Taken::kBusy: return fail(kWriterBusy);
    case Taken::kRefused: return fail(system_error("journal.lock"));
  }
  return JournalWriterLock(std::move(folder), std::move(lock_file));
}

}  // namespace fm_core
