// image_lookup.cpp — one image request against the published index. Each entry's path is
// resolved once into a descriptor that names the file without opening it (O_PATH: no FIFO,
// device or other file with side effects on open is ever opened for reading); that file is judged
// (a regular file whose real path lies inside the graphics folder, part by part) and only then
// opened for reading, through the descriptor itself, so a folder swapped for a link after the
// path was formed cannot lead the read outside. The open file is handed on with its length and
// its signature checked; its bytes are read by the sender. Common case: one pack, one resolve,
// one open, one read of 8 bytes; worst case: a refused file in every pack.
#include "fm_core/graphics/image_lookup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

std::string descriptor_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The real path of the file `fd` names, as the kernel names it, or none.
std::optional<fs::path> opened_path(int fd) {
  const std::string link = descriptor_link(fd);
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return fs::path(target);
    }
    if (target.size() >= 65536) return std::nullopt;
    target.resize(target.size() * 2);
  }
}

// Whether the open file `fd` begins with the PNG signature (read by offset; the file's position
// stays at its start).
bool begins_with_png_signature(int fd) {
  char head[sizeof kPngSignature];
  std::size_t filled = 0;
  while (filled < sizeof head) {
    const ssize_t got =
        ::pread(fd, head + filled, sizeof head - filled, static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return std::memcmp(head, kPngSignature, sizeof kPngSignature) == 0;
}

// What one pack's entry gives: pass on to the next pack, end the search with none, or the file.
struct PackAnswer {
  enum class Kind { next_pack, none, file } kind;
  OpenImage image = {};
};

PackAnswer open_entry(const fs::path& root, const fs::path& path) {
  // Resolved (links followed) but not opened: judged through this descriptor first.
  UniqueFd named(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!named.valid()) return {PackAnswer::Kind::next_pack};
  struct stat st {};
  if (::fstat(named.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {PackAnswer::Kind::next_pack};
  const std::optional<fs::path> real = opened_path(named.get());
  if (!real || !lies_within(root, *real)) return {PackAnswer::Kind::next_pack};
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImageBytes) return {PackAnswer::Kind::none};
  // Opening the descriptor's own link opens the very file judged, whatever its path names now.
  UniqueFd file(::open(descriptor_link(named.get()).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return {PackAnswer::Kind::next_pack};  // as a file that is not there
  // The length announced to the client is the one the open file has now; its stamp is taken
  // before the signature is read, so a change made from here on shows in a later stamp.
  const auto stamp = stamp_open_file(file.get());
  if (!stamp || stamp->size > kMaxImageBytes || !begins_with_png_signature(file.get()))
    return {PackAnswer::Kind::none};
  return {PackAnswer::Kind::file, OpenImage{std::move(file), *stamp}};
}

}  // namespace

std::shared_ptr<const GraphicsIndex> published_index(GraphicsShared& shared) {
  std::lock_guard lock(shared.mutex);
  return shared.index;
}

std::optional<OpenImage> open_indexed_image(const GraphicsIndex& index, ImageKind kind,
                                            std::uint64_t id) {
  return open_indexed_image(index, kind, id, BeforeOpen{});
}

std::optional<OpenImage> open_indexed_image(const GraphicsIndex& index, ImageKind kind,
                                            std::uint64_t id, const BeforeOpen& before_open) {
  if (!index.root || index.packs.empty()) return std::nullopt;
  for (const PackIndex& pack : index.packs) {
    const ImageMap& map = kind == ImageKind::face ? pack.faces : pack.logos;
    const ImageEntry* entry = map.find(id);
    if (entry == nullptr) continue;
    const fs::path path = pack.image_path(id, *entry);
    if (before_open) before_open(path);
    PackAnswer answer = open_entry(*index.root, path);
    switch (answer.kind) {
      case PackAnswer::Kind::next_pack: continue;
      case PackAnswer::Kind::none: return std::nullopt;
      case PackAnswer::Kind::file: return std::move(answer.image);
    }
  }
  return std::nullopt;
}

}  // namespace fm_core::graphics
