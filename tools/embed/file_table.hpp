// file_table.hpp — reads a folder of front-end files, compresses each one with brotli and writes
// the C++ source of the sorted file table that the shell serves from (src/shell/embedded_files.hpp
// declares what the written source defines). Used only by the build-time generator.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "fm_core/common/lib.hpp"

namespace embed {

struct TableFile {
  std::string path;        // "/" + the path below the folder, '/'-separated, e.g. "/_app/version.json"
  std::string compressed;  // one brotli stream (quality 11)
  std::size_t size = 0;    // length of the original file in bytes
};

inline constexpr std::size_t kMaxFileSize = 64u << 20;  // larger files are refused, not embedded

// Every regular file below `folder`, compressed and sorted by path (byte order). Fails when the
// folder cannot be read, a file is larger than kMaxFileSize, or "/index.html" is missing.
fm_core::Result<std::vector<TableFile>> collect_files(const std::filesystem::path& folder);

// The brotli stream of `bytes` at quality 11.
fm_core::Result<std::string> brotli_compress(const std::string& bytes);

// The C++ source defining app_lib::shell::embedded_files() over `files` (already sorted) and
// app_lib::shell::embedded_script_hashes() over `script_hashes`.
std::string table_source(const std::vector<TableFile>& files,
                         const std::vector<std::string>& script_hashes);

}  // namespace embed
