// image_lookup.cpp — one image request against the published index: make the entry's path
// canonical, check it lies inside the graphics folder part by part, and read the regular file it
// names. Common case: one pack, one canonical path, one read of a few kilobytes; worst case: a
// failed check in every pack.
#include "fm_core/graphics/image_lookup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace fm_core::graphics {

namespace fs = std::filesystem;

namespace {

constexpr char kPngSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};

// Whether `path` is `root` or lies below it, compared by path components.
bool lies_within(const fs::path& root, const fs::path& path) {
  auto p = path.begin();
  for (const fs::path& part : root) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

// The whole regular file at `path` (canonical, no link in it), or none.
std::optional<std::string> read_regular_file(const fs::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImageBytes) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      if (bytes.size() > kMaxImageBytes) return std::nullopt;  // grew while being read
      bytes.resize(bytes.size() + 4096);
    }
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  if (bytes.size() > kMaxImageBytes) return std::nullopt;
  return bytes;
}

}  // namespace

std::shared_ptr<const GraphicsIndex> published_index(GraphicsShared& shared) {
  std::lock_guard lock(shared.mutex);
  return shared.index;
}

std::optional<std::string> read_indexed_image(const GraphicsIndex& index, ImageKind kind,
                                              std::uint64_t id) {
  if (!index.root || index.packs.empty()) return std::nullopt;
  for (const PackIndex& pack : index.packs) {
    const ImageMap& map = kind == ImageKind::face ? pack.faces : pack.logos;
    const ImageEntry* entry = map.find(id);
    if (entry == nullptr) continue;
    std::error_code ec;
    const fs::path path = fs::canonical(pack.image_path(id, *entry), ec);
    if (ec || !lies_within(*index.root, path)) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto bytes = read_regular_file(path);
    if (!bytes || bytes->size() < sizeof kPngSignature ||
        std::memcmp(bytes->data(), kPngSignature, sizeof kPngSignature) != 0)
      return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

}  // namespace fm_core::graphics
