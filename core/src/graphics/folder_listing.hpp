// folder_listing.hpp — one folder's entries with their type as the directory itself reports it
// (no extra system call per entry unless the file system does not say), sorted by name bytes.
// Used by the index builder for every folder it visits and by list_subdirectories.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fm_core::graphics {

enum class EntryType { folder, link, regular, other };  // other: FIFO, device, socket

struct FolderEntry {
  std::string name;  // raw bytes
  EntryType type = EntryType::other;
};

// The entries of `folder` but "." and "..", in the order the directory gives them (callers sort
// what they need); links are reported as links, not followed. A folder that cannot be read gives
// none.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder);

}  // namespace fm_core::graphics
