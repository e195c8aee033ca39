// index_builder.hpp — turns a graphics folder into a `GraphicsIndex`: every sub-folder is a pack,
// walked depth first; a folder's "config.xml" records map files to face or logo ids, and files
// named "<id>.png" are taken by the kind the folder's names (or its records) give. Runs on the
// index-builder thread that configure_graphics starts; also called by graphics_set's checks
// (`list_subdirectories`). Only regular files are ever opened, never with a blocking open.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_core/graphics/config_xml.hpp"
#include "fm_core/graphics/graphics.hpp"

namespace fm_core::graphics {

// Tells a build that a later configure step has superseded it. The default never stops.
struct StopToken {
  const std::atomic<std::uint64_t>* current = nullptr;
  std::uint64_t generation = 0;
  bool stop_requested() const {
    return current != nullptr && current->load(std::memory_order_relaxed) != generation;
  }
};

// The names of `folder`'s entries that are folders (links to folders are not), in ascending
// byte order; names that are not UTF-8 get U+FFFD. A folder that cannot be read gives none.
std::vector<std::string> list_subdirectories(const std::filesystem::path& folder);

// The name an entry keeps for file `name` of image `id`: none when it is exactly the id's decimal
// form (no sign, no leading zeros) followed by ".png", else `name`.
std::optional<std::string_view> image_file_name(std::uint64_t id, std::string_view name);

// Indexes `folder` with the packs of `pack_order` first. Stops early, with what it has, when
// `stop` asks; `*stopped` then says so.
GraphicsIndex index_graphics_folder(const std::filesystem::path& folder,
                                    const std::vector<std::string>& pack_order, StopToken stop = {},
                                    bool* stopped = nullptr);

// The whole build of one configure step: indexes, writes the "[graphics] index built in ..."
// line to standard error, and publishes the index when `generation` is still the current one.
void build_graphics_index(const std::filesystem::path& folder,
                          const std::vector<std::string>& pack_order, GraphicsShared& shared,
                          std::uint64_t generation);

}  // namespace fm_core::graphics
