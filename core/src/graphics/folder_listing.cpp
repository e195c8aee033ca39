// folder_listing.cpp — reads a folder with opendir/readdir; the entry type comes from d_type,
// with one fstatat (links not followed) only where the file system leaves it unknown.
#include "folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

namespace fm_core::graphics {

namespace {

struct CloseDir {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

EntryType type_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::folder;
  if (S_ISLNK(mode)) return EntryType::link;
  if (S_ISREG(mode)) return EntryType::regular;
  return EntryType::other;
}

}  // namespace

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder) {
  std::vector<FolderEntry> entries;
  std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) return entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryType type = EntryType::other;
    switch (entry->d_type) {
      case DT_DIR: type = EntryType::folder; break;
      case DT_LNK: type = EntryType::link; break;
      case DT_REG: type = EntryType::regular; break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
          continue;  // gone or unreadable: left out
        type = type_of_mode(st.st_mode);
        break;
      }
      default: break;
    }
    entries.push_back(FolderEntry{std::string(name), type});
  }
  return entries;
}

}  // namespace fm_core::graphics
