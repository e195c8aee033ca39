// file_changes.hpp — the ways tests change a file that a reader holds open, as editors, copies
// and downloads do: bytes added at the end, the file cut short, its bytes overwritten in place,
// or cut to nothing and written again (what cp does onto an existing file).
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

enum class FileChange { grown, shrunk, rewritten_in_place, truncated_and_rewritten };
inline constexpr FileChange kFileChanges[] = {FileChange::grown, FileChange::shrunk,
                                              FileChange::rewritten_in_place,
                                              FileChange::truncated_and_rewritten};

const char* change_name(FileChange change);

// Writes `bytes` to `path` and dates its last write an hour back, so that any later write moves
// the file's modification time, even within the clock tick of this one.
void write_dated_back(const std::filesystem::path& path, const std::string& bytes);

// Changes the file at `path` in the way named; `other` are the bytes written for the two
// rewrites (as long as the file, to keep its length).
void change_file(const std::filesystem::path& path, FileChange change, const std::string& other);

}  // namespace test_support
