// save_backup.cpp — the once-per-run copy of the newest save into the backups folder.
#include "state_access/save_backup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "fm_core/game_link/saves.hpp"

namespace app_lib {
namespace {

// Makes one copy of the newest save per run. backup_latest_save holds backup_mutex from the test
// of the stored path to its assignment, so callers that arrive together wait and then get the same
// path. publish_backup_copy fills and flushes a temporary file first and gives it a final name
// only afterwards, so a copy that fails never appears under one.
constexpr const char* kBackupFailed = "backup_failed";

// Closes a descriptor when the scope ends.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // A signal before any byte went out is retried. A short write moves data and size forward: 10
    // bytes of which 4 were written leave 6 for the next turn.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies `from` into the new temporary file `tmp` (already created, open as `out`), flushed.
bool copy_into(const std::filesystem::path& from, int out) {
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return false;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!write_all(out, buffer.data(), static_cast<std::size_t>(n))) return false;
  }
  return ::fsync(out) == 0;
}

}  // namespace

fm_core::Result<std::filesystem::path> publish_backup_copy(const std::filesystem::path& from,
                                                           const std::filesystem::path& folder,
                                                           std::int64_t seconds) {
  // The temporary file lies in the target folder because a hard link cannot cross file systems.
  // mkstemps fills in the X's in place and is told to keep the 5 characters of ".part".
  std::string tmp_name = (folder / ".backup-XXXXXX.part").string();
  Fd out{::mkstemps(tmp_name.data(), 5)};
  if (out.fd < 0) return fm_core::fail(kBackupFailed);
  const std::filesystem::path tmp(tmp_name);
  std::error_code ec;
  if (!copy_into(from, out.fd)) {
    std::filesystem::remove(tmp, ec);
    return fm_core::fail(kBackupFailed);
  }
  const std::string stem = std::to_string(seconds < 0 ? 0 : seconds);
  std::filesystem::path candidate = folder / (stem + ".fm");
  for (std::uint32_t n = 1;; ++n) {
    // link() never replaces an existing name: a file made meanwhile by anyone is kept.
    if (::link(tmp.c_str(), candidate.c_str()) == 0) break;
    // Only a taken name leads to another try: with 100.fm and 100-1.fm present the result is
    // 100-2.fm. n == 0 means the counter wrapped, which ends the loop.
    if (errno != EEXIST || n == 0) {
      std::filesystem::remove(tmp, ec);
      return fm_core::fail(kBackupFailed);
    }
    candidate = folder / (stem + "-" + std::to_string(n) + ".fm");
  }
  // Drops just the temporary name; the data stays reachable through the published link.
  std::filesystem::remove(tmp, ec);
  return candidate;
}

fm_core::Result<std::string> backup_latest_save(Ctx& ctx, const DataDirFn& data_dir,
                                                std::int64_t now_seconds) {
  std::lock_guard lock(ctx.backup_mutex);
  if (ctx.backup_path) return *ctx.backup_path;
  if (!ctx.games_dir) return fm_core::fail(kBackupFailed);
  auto dir = data_dir();
  if (!dir) return fm_core::fail(std::move(dir).error());
  std::optional<fm_core::SaveCandidate> newest;
  fm_core::newest_save_file(*ctx.games_dir, fm_core::kSaveSearchDepth, newest);
  if (!newest) return fm_core::fail(kBackupFailed);
  const std::filesystem::path folder = *dir / "backups";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) return fm_core::fail(kBackupFailed);
  auto published = publish_backup_copy(newest->path, folder, now_seconds);
  if (!published) return fm_core::fail(std::move(published).error());
  ctx.backup_path = published->string();
  return *ctx.backup_path;
}

fm_core::Result<std::string> backup_latest_save(shell::App& app) {
  return backup_latest_save(
      app.state<Ctx>(), [&app] { return app.app_data_dir(); }, fm_core::unix_seconds_now());
}

}  // namespace app_lib
