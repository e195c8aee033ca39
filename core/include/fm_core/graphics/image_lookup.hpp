// image_lookup.hpp — finds and reads one face or logo image through the published index: the
// packs are asked in index order, and the first pack whose entry names a regular file inside
// the graphics folder (after resolving links) answers. Called by the "ruzod" scheme handler on
// the UI thread for every image request; nothing is cached.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fm_core/graphics/config_xml.hpp"
#include "fm_core/graphics/graphics.hpp"

namespace fm_core::graphics {

// Larger image files are not read (a 400-pixel PNG portrait is well under 1 MiB).
inline constexpr std::uint64_t kMaxImageBytes = 16u * 1024 * 1024;

// The published index (a reference taken under the lock), or null while a build runs.
std::shared_ptr<const GraphicsIndex> published_index(GraphicsShared& shared);

// The bytes of image `id` of `kind`, or none (answered 404). A pack's entry is passed over when
// its file is missing, lies outside `index.root`, or is no regular file (a folder, FIFO or
// device); the search ends with none when the first such file cannot be read, is larger than
// kMaxImageBytes or does not begin with the PNG signature. Files are opened without blocking.
std::optional<std::string> read_indexed_image(const GraphicsIndex& index, ImageKind kind,
                                              std::uint64_t id);

}  // namespace fm_core::graphics
