// saves.cpp — the newest-save search. One listing per folder; the type and time of each entry
// come from its own metadata (links are not followed), so no file is opened.
#include "fm_core/game_link/saves.hpp"

#include <sys/stat.h>

#include <system_error>

#include "fm_core/common/lib.hpp"

namespace fm_core {
namespace {

std::int64_t filetime_of(const struct timespec& ts) {
  return kFiletimeUnixEpoch + static_cast<std::int64_t>(ts.tv_sec) * 10'000'000 +
         static_cast<std::int64_t>(ts.tv_nsec) / 100;
}

}  // namespace

bool is_save_file_name(std::string_view name) {
  if (name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return ext.size() == 2 && (ext[0] == 'f' || ext[0] == 'F') && (ext[1] == 'm' || ext[1] == 'M');
}

void newest_save_file(const std::filesystem::path& folder, std::uint32_t depth,
                      std::optional<SaveCandidate>& best) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;  // the listing itself broke off
    const fs::path& path = it->path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;  // an entry that cannot be read
    if (S_ISDIR(st.st_mode)) {
      if (depth > 0) newest_save_file(path, depth - 1, best);
      continue;
    }
    if (!is_save_file_name(path.filename().native())) continue;
    const std::int64_t modified = filetime_of(st.st_mtim);
    if (!best || modified > best->modified) best = SaveCandidate{modified, path};
  }
}

}  // namespace fm_core
