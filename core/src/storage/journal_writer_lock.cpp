// journal_writer_lock.cpp — the lock that makes one copy of the program at a time the writer of
// journal.db and of the game: flock(LOCK_EX) on "journal.lock" beside the file. A flock belongs to
// the open file description, so closing some other descriptor of the same file (as SQLite does
// with its own) never drops it, and the kernel releases it when its holder dies, however it dies.
// Usual case: free at once. Worst case: polled every few milliseconds for the whole wait, then
// "writer_busy".
#include "fm_core/storage/journal_writer_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace fm_core {

JournalWriterLock::~JournalWriterLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor of this description unlocks it
}

JournalWriterLock& JournalWriterLock::operator=(JournalWriterLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::filesystem::path journal_lock_path(const Journal& journal) {
  const char* file = sqlite3_db_filename(journal.db(), "main");
  if (file == nullptr || *file == '\0') return {};
  return std::filesystem::path(file).parent_path() / "journal.lock";
}

Result<JournalWriterLock> lock_journal_writer(const Journal& journal,
                                              std::chrono::milliseconds wait) {
  const std::filesystem::path path = journal_lock_path(journal);
  if (path.empty()) return JournalWriterLock{};  // a journal in memory has no other writer
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::string("journal.lock: ") + std::strerror(errno));
  JournalWriterLock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK && errno != EINTR)
      return fail(std::string("journal.lock: ") + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= deadline) return fail(kWriterBusy);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace fm_core
