// update_folders.cpp — the update folder, its lock and the removal of leftovers. Locks are
// `flock`s on open descriptors: they end with the descriptor, so a killed program never leaves
// one behind, and two descriptors conflict even inside one process.
#include "updater/update_folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "updater/package_install.hpp"

namespace app_lib::updater {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockFile = "update.lock";
constexpr std::string_view kDownloadPrefix = "tallowick-update-";
constexpr std::size_t kTempSuffix = 6;  // the XXXXXX of mkdtemp
constexpr const char* kEarlierPackage = "package.tar.gz";
constexpr auto kEarlierDownloadAge = std::chrono::hours(24);

fm_core::Unexpected bad_folder(const std::string& detail) { return fm_core::fail("install", detail); }

int flock_retrying(int fd, int operation) {
  int rc = 0;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

fm_core::Result<fm_core::UniqueFd> open_lock_file(const fs::path& folder) {
  if (folder.empty()) return bad_folder("no update folder: neither XDG_CACHE_HOME nor HOME is set");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return bad_folder("cannot create the update folder " + folder.string() + ": " + ec.message());
  ::chmod(folder.c_str(), 0700);
  fm_core::UniqueFd fd(
      ::open((folder / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid())
    return bad_folder("cannot open " + (folder / kLockFile).string() + ": " + std::strerror(errno));
  return fd;
}

// A name made by mkdtemp from `prefix`: the prefix, then exactly six letters or digits.
bool made_from(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTempSuffix || name.substr(0, prefix.size()) != prefix)
    return false;
  for (const char c : name.substr(prefix.size()))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

void remove_entry(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);  // a link is removed itself, never followed
}

// A download folder no live download holds: its own lock can be taken at once.
bool abandoned(const fs::path& dir) {
  fm_core::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return fd.valid() && flock_retrying(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

// A download folder an earlier version left in the temp folder: this user's, and untouched for
// a day. Earlier versions locked nothing, so age is the only sign that no copy still uses it
// (a live download writes its package, and its install follows within minutes).
bool stale_earlier_download(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  const auto day_ago = std::chrono::system_clock::now() - kEarlierDownloadAge;
  const auto changed = [&](const struct stat& s) {
    return std::chrono::system_clock::from_time_t(s.st_mtime) > day_ago;
  };
  if (changed(st)) return false;
  struct stat package {};
  return ::lstat((dir / kEarlierPackage).c_str(), &package) != 0 || !changed(package);
}

template <class Keep>
void remove_matching(const fs::path& folder, std::string_view prefix, Keep keep) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool old = name.size() > 4 && name.ends_with(".old");
    if (!made_from(old ? std::string_view(name).substr(0, name.size() - 4) : name, prefix))
      continue;
    if (!keep(it->path())) remove_entry(it->path());
  }
}

}  // namespace

UpdateFolders default_update_folders(const shell::EnvLookup& env) {
  UpdateFolders folders;
  std::error_code ec;
  folders.temp = fs::temp_directory_path(ec);
  // A relative XDG_CACHE_HOME is invalid by the base-directory rules and is ignored.
  fs::path cache;
  if (auto xdg = env("XDG_CACHE_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    cache = *xdg;
  } else if (auto home = env("HOME"); home && !home->empty()) {
    cache = fs::path(*home) / ".cache";
  }
  if (!cache.empty()) folders.downloads = cache / "tallowick" / "update";
  return folders;
}

fm_core::Result<UpdateLock> UpdateLock::acquire(const fs::path& folder) {
  auto fd = open_lock_file(folder);
  if (!fd) return fm_core::fail(fd.error());
  if (flock_retrying(fd->get(), LOCK_EX) != 0)
    return bad_folder("cannot lock " + (folder / kLockFile).string() + ": " + std::strerror(errno));
  return UpdateLock(std::move(*fd));
}

std::optional<UpdateLock> UpdateLock::try_acquire(const fs::path& folder) {
  auto fd = open_lock_file(folder);
  if (!fd || flock_retrying(fd->get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return UpdateLock(std::move(*fd));
}

fm_core::Result<DownloadFolder> DownloadFolder::create(const fs::path& folder) {
  auto lock = UpdateLock::acquire(folder);
  if (!lock) return fm_core::fail(lock.error());
  std::string pattern = (folder / (std::string(kDownloadPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return bad_folder("cannot create a folder for the download in " + folder.string() + ": " +
               std::strerror(errno));
  fs::path path(pattern);
  fm_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || flock_retrying(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const std::string reason = std::strerror(errno);
    remove_entry(path);
    return bad_folder("cannot lock the download folder " + path.string() + ": " + reason);
  }
  return DownloadFolder(std::move(path), std::move(fd));
}

DownloadFolder::~DownloadFolder() {
  if (fd_.valid()) remove_entry(path_);
}

void remove_update_leftovers(const UpdateFolders& folders, const fs::path& install_dir) {
  if (!folders.downloads.empty())
    remove_matching(folders.downloads, kDownloadPrefix,
                    [](const fs::path& dir) { return !abandoned(dir); });
  if (!folders.temp.empty() && folders.temp != folders.downloads)
    remove_matching(folders.temp, kDownloadPrefix,
                    [](const fs::path& dir) { return !stale_earlier_download(dir); });
  if (!install_dir.empty()) {
    const fs::path dir = install_folder(install_dir);
    remove_matching(dir.parent_path(), staging_prefix(dir), [](const fs::path&) { return false; });
  }
}

}  // namespace app_lib::updater
