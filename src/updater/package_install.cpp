// package_install.cpp — libarchive reads the package; entries are written by our own code
// (never by libarchive's extract), so each path is checked before anything is created.
#include "updater/package_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace app_lib::updater {

namespace fs = std::filesystem;

namespace {

// Turns a package archive into a replaced install folder, with a staging folder in between.
// install_package refuses unsuitable targets, makes the staging folder, lets unpack_package fill
// it, inspects the result and ends with swap_folders. unpack_package walks the archive once,
// passing each name through safe_relative and each file body through write_entry_data, while one
// running byte total spans all entries. Steps report failure by returning a status, and the guard
// in install_package then clears the staging folder. The swap has to come last, because nothing
// after it could be undone.
constexpr std::size_t kReadBlock = 64 * 1024;

fm_core::Unexpected bad_install(const std::string& detail) { return fm_core::fail("install", detail); }

struct ArchiveFree {
  void operator()(archive* a) const noexcept { archive_read_free(a); }
};
using Archive = std::unique_ptr<archive, ArchiveFree>;

// Closes its descriptor on every return path of write_entry_data; -1, a failed open, is left
// alone. Copying is deleted because two owners would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// A relative path of plain components: no absolute path, no "..", no empty or "." parts beyond
// a leading "./". nullopt otherwise.
std::optional<fs::path> safe_relative(const char* name) {
  if (name == nullptr || *name == '\0') return std::nullopt;
  const fs::path path(name);
  if (path.is_absolute()) return std::nullopt;
  fs::path out;
  for (const auto& part : path) {
    const std::string text = part.string();
    // Dropped wherever they stand, so "./lib//x/" becomes "lib/x". A name made of such parts alone
    // leaves `out` empty and is refused below.
    if (text.empty() || text == ".") continue;
    if (text == "..") return std::nullopt;
    out /= part;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// "." or "./": the package's own top folder, which is the staging folder itself.
bool is_top_folder(std::string_view name) { return name == "." || name == "./"; }

// Writes the body of the entry whose header was read last, so it must run before the next header
// is read. `total` carries over from entry to entry.
fm_core::Status write_entry_data(archive* a, const fs::path& file, mode_t mode,
                                 std::uint64_t& total, std::uint64_t max_total) {
  // O_EXCL makes a second entry of the same name fail instead of overwriting the first, and
  // O_NOFOLLOW refuses a link in the last component.
  Fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (out.fd < 0) return bad_install("cannot create " + file.string() + ": " + std::strerror(errno));
  std::vector<char> block(kReadBlock);
  for (;;) {
    const la_ssize_t got = archive_read_data(a, block.data(), block.size());
    if (got < 0) return bad_install(std::string("damaged package: ") + archive_error_string(a));
    if (got == 0) break;
    // Counts bytes really unpacked, not the size a header claims, and checks before writing. With
    // the default limit of 1024 MiB, files of 700 and 400 MiB fail during the second; exactly 1024
    // MiB passes.
    total += static_cast<std::uint64_t>(got);
    if (total > max_total) return bad_install("the package unpacks to more than the size limit");
    // write may take fewer bytes than offered, so the loop continues from `done` until the block
    // is out.
    for (la_ssize_t done = 0; done < got;) {
      const ssize_t w = ::write(out.fd, block.data() + done, static_cast<std::size_t>(got - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return bad_install("cannot write " + file.string() + ": " + std::strerror(errno));
      done += w;
    }
  }
  // Brings late write errors to light while the installed version is still in place.
  if (::fsync(out.fd) != 0)
    return bad_install("cannot write " + file.string() + ": " + std::strerror(errno));
  // The umask may have taken bits away at creation; the package's permission bits hold.
  if (::fchmod(out.fd, mode) != 0) return bad_install("cannot set the mode of " + file.string());
  return fm_core::ok();
}

// Exchanges two folders atomically; falls back to two renames where the file system cannot
// exchange, putting the old folder back when the second rename fails.
fm_core::Status swap_folders(const fs::path& staging, const fs::path& install_dir) {
  // After an exchange the staging name holds the old content, which the caller's guard then
  // removes.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) == 0)
    return fm_core::ok();
  // Only errors that can mean "exchange not supported" lead to the fallback; others, such as
  // missing permission, end here with both folders unmoved.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return bad_install("cannot swap the new version in: " + std::string(std::strerror(errno)));
  const fs::path aside = staging.string() + ".old";
  if (::rename(install_dir.c_str(), aside.c_str()) != 0)
    return bad_install("cannot move the old version aside: " + std::string(std::strerror(errno)));
  if (::rename(staging.c_str(), install_dir.c_str()) != 0) {
    // Saved first, since the rename that puts the old folder back may overwrite errno.
    const std::string reason = std::strerror(errno);
    ::rename(aside.c_str(), install_dir.c_str());
    return bad_install("cannot move the new version in: " + reason);
  }
  // The old content now lives at `aside`; hand it back under the staging name for removal.
  if (::rename(aside.c_str(), staging.c_str()) != 0) {
    // The caller's guard knows only the staging name, so the old content is removed here. A
    // failure to remove it isn't reported: the new version is already in place.
    std::error_code ec;
    fs::remove_all(aside, ec);
  }
  return fm_core::ok();
}

}  // namespace

fm_core::Status unpack_package(const fs::path& archive_path, const fs::path& target,
                               const UnpackLimits& limits) {
  Archive a(archive_read_new());
  if (!a) return bad_install("the archive library cannot start");
  // Only gzip and tar are enabled, so libarchive tries no other compression or archive format.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), kReadBlock) != ARCHIVE_OK)
    return bad_install(std::string("cannot open the package: ") + archive_error_string(a.get()));
  std::uint64_t entries = 0;
  std::uint64_t total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK)
      return bad_install(std::string("damaged package: ") + archive_error_string(a.get()));
    // Counted before the top folder is skipped, so "./" uses up one entry too. By default the
    // 10,001st header is refused.
    if (++entries > limits.max_entries) return bad_install("the package holds too many entries");
    const char* name = archive_entry_pathname(entry);
    const bool is_dir = archive_entry_filetype(entry) == AE_IFDIR;
    if (is_dir && name != nullptr && is_top_folder(name)) continue;  // "./" of `tar -C dir .`
    const auto relative = safe_relative(name);
    if (!relative) return bad_install("unsafe path in the package: " + std::string(name ? name : ""));
    const fs::path destination = target / *relative;
    // Drops set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755.
    const mode_t mode = archive_entry_perm(entry) & 0777;
    std::error_code ec;
    // Parents are created as plain folders; no entry can be a link, so none leads outside.
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return bad_install("cannot create " + destination.parent_path().string() + ": " + ec.message());
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        // Succeeds for a folder that already exists, for instance one made as the parent of an
        // earlier file. The owner bits added next keep it open for later entries: 0555 becomes
        // 0755.
        fs::create_directories(destination, ec);
        if (ec) return bad_install("cannot create " + destination.string() + ": " + ec.message());
        ::chmod(destination.c_str(), mode | 0700);
        break;
      case AE_IFREG:
        // A hard link can carry the type of a regular file, so the type alone doesn't reveal it.
        if (archive_entry_hardlink(entry) != nullptr)
          return bad_install("links are not allowed in the package: " + relative->string());
        if (auto w = write_entry_data(a.get(), destination, mode, total, limits.max_total_bytes);
            !w)
          return w;
        break;
      default:
        return bad_install("only files and folders are allowed in the package: " + relative->string());
    }
  }
  return fm_core::ok();
}

fs::path install_folder(const fs::path& install_dir) {
  // "/opt/app/" has no file name after normalising, so its parent path "/opt/app" is taken.
  // Otherwise the staging folder would land inside the install folder, under a prefix without its
  // name.
  const fs::path normal = install_dir.lexically_normal();
  return normal.has_filename() ? normal : normal.parent_path();
}

std::string staging_prefix(const fs::path& install_folder) {
  return "." + install_folder.filename().string() + ".staging-";
}

fm_core::Status install_package(const fs::path& archive, const fs::path& install_dir,
                                const std::string& executable, const UnpackLimits& limits) {
  std::error_code ec;
  if (!fs::is_directory(install_dir, ec)) return bad_install("no install folder " + install_dir.string());
  if (fs::exists(install_dir / "CMakeCache.txt", ec))
    return bad_install("the program runs from a build folder, which an update never replaces");
  if (!fs::is_regular_file(install_dir / kInstallMarker, ec))
    return bad_install(install_dir.string() + " is not an install folder of the program (no " +
               kInstallMarker + ")");
  const fs::path dir = install_folder(install_dir);
  // Staging shares the install folder's parent because a rename cannot cross file systems. mkdtemp
  // fills in the X's in place, so `staging` is built only afterwards.
  std::string pattern = (dir.parent_path() / (staging_prefix(dir) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return bad_install("cannot create a staging folder beside " + dir.string() + ": " +
               std::strerror(errno));
  const fs::path staging(pattern);
  // Runs on every return from here on: after a failure it removes the partial unpack, after a swap
  // the old version.
  fm_core::ScopeExit remove_staging([&staging] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  });
  ::chmod(staging.c_str(), 0755);
  if (auto unpacked = unpack_package(archive, staging, limits); !unpacked) return unpacked;
  const fs::path program = staging / executable;
  struct stat st {};
  // lstat doesn't follow links, so the program must itself be a regular file. Mode 0644 is
  // refused, 0755 accepted.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return bad_install("the package holds no program file " + executable);
  if (!fs::is_regular_file(staging / kInstallMarker, ec))
    return bad_install(std::string("the package holds no ") + kInstallMarker);
  return swap_folders(staging, dir);
}

}  // namespace app_lib::updater
