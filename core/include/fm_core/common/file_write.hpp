// file_write.hpp — whole-file writes that replace their target atomically: the bytes go to a
// new temporary file in the target's folder, are flushed to disk, and the temporary file is then
// renamed over the target. Readers see the old file or the new one, never a part of either; a
// failure removes the temporary file and leaves the target as it was.
#pragma once

#include <filesystem>
#include <string_view>

#include "fm_core/common/lib.hpp"

namespace fm_core {

// Writes `bytes` to `path` (mode 0644), replacing an existing file. The folder must exist.
// Error: "io_error" with the failing step and the system's message as detail.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace fm_core
