// saves.hpp — finds the most recently written game save (a ".fm" file) below a folder. The save
// backup calls it on the games folder with depth 3 before the first write of a run. It only reads
// folder listings and the entries' own metadata; it opens no file and never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace fm_core {

struct SaveCandidate {
  std::int64_t modified = 0;  // last-write time, FILETIME ticks (100 ns since 1601-01-01 UTC)
  std::filesystem::path path;  // folder joined with the entry's name
  bool operator==(const SaveCandidate&) const = default;
};

// Depth of the search the save backup uses.
inline constexpr std::uint32_t kSaveSearchDepth = 3;

// True when `name` has the extension "fm" in any letter case (the text after the last '.'; a
// name without '.', whose only '.' is its first character, or "..", has none).
bool is_save_file_name(std::string_view name);

// Searches `folder` and its sub-folders down to `depth` levels below it, depth first in listing
// order, and replaces `best` by every qualifying entry whose time is strictly newer (an equal time
// keeps the earlier one). Links of any kind are not followed and count as files by their own
// name. Folders that cannot be listed and entries that cannot be read are skipped.
void newest_save_file(const std::filesystem::path& folder, std::uint32_t depth,
                      std::optional<SaveCandidate>& best);

}  // namespace fm_core
