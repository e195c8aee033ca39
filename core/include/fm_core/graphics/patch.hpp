// patch.hpp — the change graphics_set asks for (`Patch`: dir, enabled, order, each optional),
// its reader, the merge into the stored settings and the check of the merged settings. Called
// by the command layer: the reader on the UI thread, merge and check in graphics_set's job.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_core/common/json_repeats.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/storage/snapshot_store.hpp"

namespace fm_core::graphics {

struct GraphicsPatch {
  enum class DirChange { keep, clear, set };
  DirChange dir = DirChange::keep;
  std::string new_dir;                            // with DirChange::set, as given
  std::optional<bool> enabled;                    // none: keep
  std::optional<std::vector<std::string>> order;  // none: keep
};

// An object with the optional keys "dir" (null clears; a text of white space only clears too),
// "enabled" and "order" (null keeps), other keys ignored, one of the three given twice in the
// text (`repeated`, the repeats below this value) refused with "duplicate field `<key>`"; or an
// array of at most three values
// taken as dir, enabled and order. Faults in json_read's words; the expected shape is named
// "struct Patch".
Result<GraphicsPatch> read_graphics_patch(const nlohmann::json& value,
                                          const RepeatedKeys& repeated = {});

// `stored` with the patch applied.
GraphicsSettings merge_graphics_patch(GraphicsSettings stored, const GraphicsPatch& patch);

// Whether merged settings may be stored, whatever `enabled` says: a `dir` that is not an
// existing folder is "not_found"; every name of a non-empty pack order must be a sub-folder
// (byte for byte) of `dir`, else of `graphics_root`, else "invalid_pack" (also when there is
// neither folder).
Status check_graphics_settings(const GraphicsSettings& settings,
                               const std::optional<std::filesystem::path>& graphics_root);

}  // namespace fm_core::graphics
