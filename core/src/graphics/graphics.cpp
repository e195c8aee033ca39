// graphics.cpp — the configure step, the index-builder thread and the status of the shared
// graphics state. At most one builder thread exists per state: a configure step leaves its
// request in `pending` and starts the thread only when none runs; the thread takes the newest
// request after each build and ends when none is left. A build superseded meanwhile notices the
// new generation at its next folder and stops, so quick reconfigurations cost one short walk
// each, not one thread each. Called by the set-up step (UI thread) and graphics_set (a worker).
#include "fm_core/graphics/graphics.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "fm_core/common/json_write.hpp"
#include "fm_core/graphics/index_builder.hpp"

namespace fm_core::graphics {

namespace {

bool is_existing_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);  // follows links
}

std::shared_ptr<const GraphicsIndex> empty_index() {
  static const auto kEmpty = std::make_shared<const GraphicsIndex>();
  return kEmpty;
}

// The builder thread's body: builds the newest pending request until none is left.
void run_builder(const std::shared_ptr<GraphicsShared>& shared) {
  while (true) {
    BuildRequest request;
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->pending) {
        shared->builder_running = false;
        return;
      }
      request = std::move(*shared->pending);
      shared->pending.reset();
    }
    build_graphics_index(request.folder, request.pack_order, *shared, request.generation);
  }
}

}  // namespace

std::optional<std::filesystem::path> choose_graphics_folder(
    const std::optional<std::filesystem::path>& graphics_root, const GraphicsSettings& settings) {
  if (!settings.enabled) return std::nullopt;
  std::optional<std::filesystem::path> chosen;
  if (settings.dir)
    chosen = std::filesystem::path(*settings.dir);
  else
    chosen = graphics_root;
  if (!chosen || !is_existing_folder(*chosen)) return std::nullopt;
  return chosen;
}

void configure_graphics(const Graphics& graphics, GraphicsSettings settings) {
  const std::shared_ptr<GraphicsShared>& shared = graphics.shared;
  std::optional<std::filesystem::path> folder =
      choose_graphics_folder(graphics.graphics_root, settings);
  std::vector<std::string> pack_order = settings.pack_order;
  bool start_thread = false;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(shared->mutex);
    shared->settings = std::move(settings);
    generation = ++shared->generation;
    shared->current_generation.store(generation, std::memory_order_relaxed);
    if (folder) {
      shared->index = nullptr;
      shared->pending = BuildRequest{std::move(*folder), std::move(pack_order), generation};
      start_thread = !shared->builder_running;
      shared->builder_running = true;
    } else {
      shared->index = empty_index();
      shared->pending.reset();
      shared->index_changed.notify_all();
    }
  }
  if (!start_thread) return;
  try {
    std::thread([shared] { run_builder(shared); }).detach();
  } catch (const std::system_error& e) {
    // No builder: publish the empty index so that nobody waits for one that will not come.
    std::fprintf(stderr, "[graphics] cannot start the index thread: %s\n", e.what());
    std::lock_guard lock(shared->mutex);
    shared->builder_running = false;
    shared->pending.reset();
    if (shared->generation == generation) {
      shared->index = empty_index();
      shared->index_changed.notify_all();
    }
  }
}

GraphicsStatus read_graphics_status(const Graphics& graphics) {
  GraphicsStatus status;
  {
    GraphicsShared& shared = *graphics.shared;
    std::lock_guard lock(shared.mutex);
    status.dir = shared.settings.dir;
    status.enabled = shared.settings.enabled;
    status.ready = shared.index != nullptr;
    if (shared.index) {
      for (const PackIndex& pack : shared.index->packs) {
        status.packs.push_back(
            PackStatus{pack.name, pack.faces.size(), pack.logos.size(), pack.skipped});
        status.order.push_back(pack.name);
      }
    } else {
      status.order = shared.settings.pack_order;
    }
  }
  // graphics_root never changes, so its folder test needs no lock.
  if (graphics.graphics_root && is_existing_folder(*graphics.graphics_root))
    status.detected = graphics.graphics_root->string();
  return status;
}

std::string graphics_status_json(const GraphicsStatus& status) {
  std::string out;
  const auto optional_text = [&out](const std::optional<std::string>& text) {
    if (text)
      append_json_string(out, *text);
    else
      out += "null";
  };
  JsonObjectWriter object(out);
  object.key("dir");
  optional_text(status.dir);
  object.key("detected");
  optional_text(status.detected);
  object.key("enabled") += status.enabled ? "true" : "false";
  object.key("ready") += status.ready ? "true" : "false";
  object.key("packs") += '[';
  for (std::size_t i = 0; i < status.packs.size(); ++i) {
    const PackStatus& pack = status.packs[i];
    if (i != 0) out += ',';
    JsonObjectWriter item(out);
    append_json_string(item.key("name"), pack.name);
    item.key("faces") += std::to_string(pack.faces);
    item.key("logos") += std::to_string(pack.logos);
    item.key("skipped") += std::to_string(pack.skipped);
    item.close();
  }
  out += ']';
  object.key("order") += '[';
  for (std::size_t i = 0; i < status.order.size(); ++i) {
    if (i != 0) out += ',';
    append_json_string(out, status.order[i]);
  }
  out += ']';
  object.close();
  return out;
}

bool wait_for_index(GraphicsShared& shared, int timeout_ms) {
  std::unique_lock lock(shared.mutex);
  return shared.index_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                       [&shared] { return shared.index != nullptr; });
}

}  // namespace fm_core::graphics
