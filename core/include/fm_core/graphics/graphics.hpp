// graphics.hpp — the shared graphics state: the default graphics folder, the applied settings,
// the configuration counter and the published image index. One `GraphicsShared` lives behind a
// `Graphics`; copies of `Graphics` share it with the image handler and the index threads.
// `configure_graphics` applies a new set of settings and decides whether an index is built.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fm_core/storage/snapshot_store.hpp"

namespace fm_core::graphics {

// One image of a pack: the file name inside `dirs[dir]`, absent when the file is "<id>.png".
struct ImageEntry {
  std::optional<std::string> file_name;
  std::uint32_t dir = 0;  // position in PackIndex::dirs
};

// One pack (a sub-folder of the graphics folder) as indexed.
struct PackIndex {
  std::string name;
  std::vector<std::filesystem::path> dirs;
  std::map<std::uint64_t, ImageEntry> faces;  // game id -> image
  std::map<std::uint64_t, ImageEntry> logos;
  std::uint32_t skipped = 0;  // faults met while reading the pack's config files
};

// A published index is never changed; a new configure step replaces it whole. The empty index
// (no packs, no root) is what disabled images or a missing folder publish.
struct GraphicsIndex {
  std::vector<PackIndex> packs;
  std::optional<std::filesystem::path> root;  // the scanned folder, canonical
};

// Guarded by `mutex`; every hold is short (a swap or a copy of a reference).
struct GraphicsShared {
  std::mutex mutex;
  GraphicsSettings settings;  // the settings last applied
  std::uint64_t generation = 0;  // raised by every configure step
  std::shared_ptr<const GraphicsIndex> index;  // null while a build runs (and at start)
};

// The shared state registered at start-up. Cheap to copy: a path and a second reference.
struct Graphics {
  std::optional<std::filesystem::path> graphics_root;  // default folder; not tested at start
  std::shared_ptr<GraphicsShared> shared = std::make_shared<GraphicsShared>();
};

// The folder an index would be built from: none when images are disabled; else the settings'
// `dir` when present, else `graphics_root`; kept only when it names an existing folder. A `dir`
// that is not a folder does not fall back to `graphics_root`.
std::optional<std::filesystem::path> choose_graphics_folder(
    const std::optional<std::filesystem::path>& graphics_root, const GraphicsSettings& settings);

// Applies `settings`: stores them, raises the generation and drops the current index, all in one
// hold of the lock. Without a folder the empty index is published at once. Never fails.
void configure_graphics(const Graphics& graphics, GraphicsSettings settings);

}  // namespace fm_core::graphics
