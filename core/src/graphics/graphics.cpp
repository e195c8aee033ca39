// graphics.cpp — the configure step of the shared graphics state. The index build itself runs on
// a thread of its own; until a folder is indexed the empty index stands in for it.
#include "fm_core/graphics/graphics.hpp"

#include <system_error>
#include <utility>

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
  GraphicsShared& shared = *graphics.shared;
  std::lock_guard lock(shared.mutex);
  shared.settings = std::move(settings);
  ++shared.generation;
  // With a folder chosen (choose_graphics_folder) an index build would take over from here and
  // publish when done. The builder is not part of this program yet, so the empty index is
  // published at once in every case: readers never wait for a build that will not come.
  shared.index = empty_index();
}

}  // namespace fm_core::graphics
