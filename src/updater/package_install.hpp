// package_install.hpp — puts a verified update package in place of the installed program: the
// package (a gzip-compressed tar of the install folder's content) is unpacked into a staging
// folder beside the install folder, checked, and swapped in with one atomic rename; the old
// content is then removed. Usual case: a few files, some megabytes. Worst case: a damaged or
// hostile archive (absolute paths, "..", links, devices, an entry bomb), refused before the
// install folder is touched. Every error reads "install: <what>". Called by the updater plug-in
// on the blocking pool, only after the package's signature has been checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "fm_core/common/lib.hpp"

namespace app_lib::updater {

struct UnpackLimits {
  std::uint64_t max_entries = 10'000;
  std::uint64_t max_total_bytes = 1024ull * 1024 * 1024;  // sum of the unpacked file sizes
};

// Unpacks `archive` into the empty folder `target`. Only regular files and folders with
// relative paths free of ".." are accepted; file modes keep their permission bits (the
// executable bit matters), nothing else (owner, times, special bits).
fm_core::Status unpack_package(const std::filesystem::path& archive,
                               const std::filesystem::path& target, const UnpackLimits& limits);

// The file that marks a folder as the program's own install folder, at its top. Only such a
// folder is ever replaced (never, say, /usr/bin or a build folder), and every package carries
// it, so the next update finds it again.
inline constexpr const char* kInstallMarker = ".tallowick-install";

// The install folder as its parent names it (no trailing separator), and the name prefix of its
// staging folders (".<name>.staging-"), which lie in that parent.
std::filesystem::path install_folder(const std::filesystem::path& install_dir);
std::string staging_prefix(const std::filesystem::path& install_folder);

// Installs `archive` into `install_dir`: staging folder ".<name>.staging-XXXXXX" in the same
// parent, unpack, check that `executable` (a file name) is a regular executable file at its
// top and that the marker is there, then swap. The install folder is either the old content or
// the new one at every moment; on any failure before the swap it is untouched and the staging
// folder is removed. A folder without the marker, or one that holds a CMake build
// ("CMakeCache.txt"), is refused before anything is unpacked.
fm_core::Status install_package(const std::filesystem::path& archive,
                                const std::filesystem::path& install_dir,
                                const std::string& executable, const UnpackLimits& limits = {});

}  // namespace app_lib::updater
