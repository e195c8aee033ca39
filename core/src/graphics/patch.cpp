// patch.cpp — reading, merging and checking a graphics settings change.
#include "fm_core/graphics/patch.hpp"

#include <algorithm>
#include <system_error>

#include "fm_core/common/json_read.hpp"
#include "fm_core/common/utf8.hpp"
#include "fm_core/graphics/index_builder.hpp"

namespace fm_core::graphics {

namespace {

namespace jr = json_read;
using nlohmann::json;

// Null and blank text both clear the folder. Trimming serves only the emptiness test: the text is
// stored with its outer spaces, so " /a " stays " /a ".
Status read_dir(const json& value, GraphicsPatch& patch) {
  if (value.is_null()) {
    patch.dir = GraphicsPatch::DirChange::clear;
    return ok();
  }
  auto text = jr::read_string(value);
  if (!text) return fail(std::move(text).error());
  if (trim_unicode_space(*text).empty()) {
    patch.dir = GraphicsPatch::DirChange::clear;
    return ok();
  }
  patch.dir = GraphicsPatch::DirChange::set;
  patch.new_dir = std::move(*text);
  return ok();
}

// Null leaves the patch without a value, so merging keeps the stored flag; only for "dir" does
// null clear something.
Status read_enabled(const json& value, GraphicsPatch& patch) {
  if (value.is_null()) return ok();
  auto flag = jr::read_bool(value);
  if (!flag) return fail(std::move(flag).error());
  patch.enabled = *flag;
  return ok();
}

// Null keeps the stored order, while an empty list is a real change that replaces it with no
// packs.
Status read_order(const json& value, GraphicsPatch& patch) {
  if (value.is_null()) return ok();
  auto names = jr::read_list(value, jr::read_string);
  if (!names) return fail(std::move(names).error());
  patch.order = std::move(*names);
  return ok();
}

using FieldReader = Status (*)(const json&, GraphicsPatch&);
struct Field {
  const char* key;
  FieldReader read;
};
// The sequence is part of the accepted format: the array form hands element i to entry i.
constexpr Field kFields[] = {{"dir", read_dir}, {"enabled", read_enabled}, {"order", read_order}};
// Must name the same keys as kFields, since a key missing here would escape the check for repeats.
constexpr std::string_view kKeys[] = {"dir", "enabled", "order"};

// With the error code form nothing is thrown, and a path that cannot be examined counts as no
// folder.
bool patch_folder_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

Result<GraphicsPatch> read_graphics_patch(const json& value, const RepeatedKeys& repeated) {
  GraphicsPatch patch;
  if (value.is_object()) {
    // The parsed object holds one value per key, so repeats can only be learned from the separate
    // record.
    if (auto twice = repeated.first_among(kKeys)) return fail(jr::duplicate_field(*twice));
    for (const Field& field : kFields) {
      const auto it = value.find(field.key);
      if (it == value.end()) continue;
      if (auto st = field.read(*it, patch); !st) return fail(std::move(st).error());
    }
    return patch;
  }
  if (value.is_array()) {
    // A shorter array is fine: two elements set "dir" and "enabled" and leave "order" alone; four
    // are refused.
    if (value.size() > std::size(kFields))
      return fail(jr::invalid_length(value.size(), "fewer elements in array"));
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto st = kFields[i].read(value[i], patch); !st) return fail(std::move(st).error());
    return patch;
  }
  return fail(jr::invalid_type(value, "struct Patch"));
}

GraphicsSettings merge_graphics_patch(GraphicsSettings stored, const GraphicsPatch& patch) {
  switch (patch.dir) {
    case GraphicsPatch::DirChange::keep: break;
    case GraphicsPatch::DirChange::clear: stored.dir.reset(); break;
    case GraphicsPatch::DirChange::set: stored.dir = patch.new_dir; break;
  }
  if (patch.enabled) stored.enabled = *patch.enabled;
  if (patch.order) stored.pack_order = *patch.order;
  return stored;
}

// A folder that is set must exist even when no packs are listed, and it takes the place of the
// default root for the pack check.
Status check_graphics_settings(const GraphicsSettings& settings,
                               const std::optional<std::filesystem::path>& graphics_root) {
  if (settings.dir && !patch_folder_exists(*settings.dir)) return fail("not_found");
  if (settings.pack_order.empty()) return ok();
  std::optional<std::filesystem::path> base;
  if (settings.dir)
    base = std::filesystem::path(*settings.dir);
  else
    base = graphics_root;
  if (!base) return fail("invalid_pack");
  const std::vector<std::string> folders = list_subdirectories(*base);
  // The binary search relies on list_subdirectories returning sorted names. A name listed twice
  // passes.
  for (const std::string& name : settings.pack_order)
    if (!std::binary_search(folders.begin(), folders.end(), name)) return fail("invalid_pack");
  return ok();
}

}  // namespace fm_core::graphics
