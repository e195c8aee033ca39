// graphics.hpp — the shared graphics state: the default graphics folder, the applied settings,
// the configuration counter and the published image index. One `GraphicsShared` lives behind a
// `Graphics`; copies of `Graphics` share it with the image handler and the index builder.
// `configure_graphics` applies a new set of settings and hands the chosen folder to the one
// index-builder thread; `read_graphics_status` is what both graphics commands answer.
//
// Locks, always taken in this order and never together with any other lock of the program:
// `update_mutex` (held by one graphics_set from loading the stored settings to its configure
// step, so stored and live settings cannot disagree) before `mutex` (every hold short: a swap of
// settings, generation and index, a copy of names and counts, or taking an index reference).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_core/graphics/image_map.hpp"
#include "fm_core/storage/snapshot_store.hpp"

namespace fm_core::graphics {

// One pack (a sub-folder of the graphics folder) as indexed.
struct PackIndex {
  std::string name;
  std::vector<std::filesystem::path> dirs;  // folders visited, in visiting order
  ImageMap faces;
  ImageMap logos;
  std::uint32_t skipped = 0;  // faults met while reading the pack's "config.xml" files

  // The file names entries keep (relative to their folder), one after another.
  std::string name_text;
  std::vector<std::uint32_t> name_ends;  // where name i ends in name_text

  // The file an entry names: its folder joined with its kept name, or with "<id>.png".
  std::filesystem::path image_path(std::uint64_t id, const ImageEntry& entry) const;
  std::string_view kept_name(std::uint32_t position) const;
  // Whether the name table has room for `file_name` (it holds up to 4 GiB).
  bool can_keep_name(std::string_view file_name) const;
  // Keeps `file_name` in the name table (call can_keep_name first); gives its position.
  std::uint32_t keep_name(std::string_view file_name);
};

// A published index is never changed; a new configure step replaces it whole. The empty index
// (no packs, no root) is what disabled images or a missing folder publish.
struct GraphicsIndex {
  std::vector<PackIndex> packs;
  std::optional<std::filesystem::path> root;  // the scanned folder, canonical
};

// What the index builder is asked to do next (at most one request waits).
struct BuildRequest {
  std::filesystem::path folder;         // as chosen, not made canonical
  std::vector<std::string> pack_order;  // copy of the applied pack order
  std::uint64_t generation = 0;         // of the configure step that asked
};

struct GraphicsShared {
  std::mutex mutex;
  GraphicsSettings settings;                   // guarded: the settings last applied
  std::uint64_t generation = 0;                // guarded: raised by every configure step
  std::shared_ptr<const GraphicsIndex> index;  // guarded: null while a build runs (and at start)
  std::condition_variable index_changed;       // notified whenever `index` is set

  // A copy of `generation`, written under `mutex`, read without it by a running build to
  // notice that it has been superseded and stop early.
  std::atomic<std::uint64_t> current_generation{0};
  std::optional<BuildRequest> pending;  // guarded: the newest build not started yet
  bool builder_running = false;         // guarded: the one builder thread exists

  std::mutex update_mutex;  // see the file header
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
// hold of the lock. Without a folder the empty index is published at once; with one the index
// builder thread (started when none runs) builds it, and a build still running for an earlier
// step stops early. Should the thread not start, the empty index is published and a line is
// written to standard error. Never fails; never waits for a build.
void configure_graphics(const Graphics& graphics, GraphicsSettings settings);

// One pack as the status shows it.
struct PackStatus {
  std::string name;
  std::size_t faces = 0;
  std::size_t logos = 0;
  std::uint32_t skipped = 0;
};

// The answer of graphics_status and graphics_set.
struct GraphicsStatus {
  std::optional<std::string> dir;       // of the applied settings
  std::optional<std::string> detected;  // graphics_root when it is an existing folder now
  bool enabled = true;
  bool ready = false;              // an index is published
  std::vector<PackStatus> packs;   // of the published index; empty without one
  std::vector<std::string> order;  // pack names of the index, else the applied pack order
};

// The status now. The folder test of `detected` is made outside the lock.
GraphicsStatus read_graphics_status(const Graphics& graphics);

// The status as one JSON object, keys in the order dir, detected, enabled, ready, packs, order.
std::string graphics_status_json(const GraphicsStatus& status);

// Waits until an index is published or `timeout_ms` passes; true when one is. For callers that
// must see the result of a build (tests, benchmarks); the program itself never waits.
bool wait_for_index(GraphicsShared& shared, int timeout_ms);

}  // namespace fm_core::graphics
