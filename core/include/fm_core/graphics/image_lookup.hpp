// image_lookup.hpp — finds and opens one face or logo image through the published index: the
// packs are asked in index order, and the first pack whose entry names a regular file inside
// the graphics folder (after resolving links) answers with that file, open for reading. Called
// by the "ruzod" scheme handler on the UI thread for every image request; nothing is cached, and
// the bytes are read later, piece by piece, by whoever sends them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fm_core/common/file_stamp.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/graphics/config_xml.hpp"
#include "fm_core/graphics/graphics.hpp"

namespace fm_core::graphics {

// Larger image files are not read (a 400-pixel PNG portrait is well under 1 MiB).
inline constexpr std::uint64_t kMaxImageBytes = 16u * 1024 * 1024;

// The published index (a reference taken under the lock), or null while a build runs.
std::shared_ptr<const GraphicsIndex> published_index(GraphicsShared& shared);

// An image file opened for reading: the very file the lookup judged, beginning with the PNG
// signature, with its stamp taken once it was open (`stamp.size` bytes long). Whoever sends it
// reads its first `stamp.size` bytes through `file` (by offset), so a file renamed over meanwhile
// is still served whole, and compares the stamp after each read to tell a file changed in place.
struct OpenImage {
  UniqueFd file;
  FileStamp stamp;
};

// Image `id` of `kind`, or none (answered 404). Each pack's entry path is resolved once (links
// followed) into a descriptor that does not open the file, and that file is judged, not its
// name: the pack is passed over when the file is missing, is no regular file (a folder, FIFO or
// device, never opened) or its real path lies outside `index.root`; the search ends with none
// when the first such file is larger than kMaxImageBytes, cannot be read or does not begin with
// the PNG signature. Only a file so judged is opened for reading, through that descriptor.
std::optional<OpenImage> open_indexed_image(const GraphicsIndex& index, ImageKind kind,
                                            std::uint64_t id);

// Called with each entry path after it was formed and before it is opened (tests use it to
// change the folder in between).
using BeforeOpen = std::function<void(const std::filesystem::path& path)>;
std::optional<OpenImage> open_indexed_image(const GraphicsIndex& index, ImageKind kind,
                                            std::uint64_t id, const BeforeOpen& before_open);

}  // namespace fm_core::graphics
