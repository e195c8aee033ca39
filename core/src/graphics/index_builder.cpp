// index_builder.cpp — the walk of a graphics folder. Packs come in the user's order, then by
// name; each pack is walked depth first, a folder's files before its sub-folders, sub-folders in
// name order. A folder's "config.xml" records come before its own files; a config whose records
// all map "<id>.png" to their own id and one kind lets the folder's id-named files and its
// sub-folders in too, any other config with complete records keeps them out. The common case is
// a few packs of id-named files (one readdir per folder, no file opened); the worst case is
// hundreds of thousands of files and a config of as many records, which a superseded build
// stops walking at the next folder or block. Runs on the index-builder thread, with one helper
// thread per further core walking the other packs.
#include "fm_core/graphics/index_builder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <system_error>
#include <thread>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <utility>

#include "fm_core/common/utf8.hpp"
#include "fm_core/graphics/config_xml.hpp"
#include "folder_listing.hpp"

namespace fm_core::graphics {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kConfigBlockBytes = 65536;

// The kind a folder name gives: "face" before "logo" before "club", in ASCII lower case.
std::optional<ImageKind> kind_of_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.find("face") != std::string::npos) return ImageKind::face;
  if (lower.find("logo") != std::string::npos) return ImageKind::logo;
  if (lower.find("club") != std::string::npos) return ImageKind::logo;
  return std::nullopt;
}

enum class ConfigState { absent, unopenable, read };

struct FolderConfig {
  ConfigState state = ConfigState::absent;
  ConfigXmlResult result;
};

// The folder's "config.xml" when it is a regular file (links followed). A FIFO, device or folder
// of that name counts as no config; opening never blocks, and the type is checked again on the
// open file in case the name was replaced meanwhile.
FolderConfig read_folder_config(const fs::path& folder, const StopToken& stop,
                                ConfigXmlScanner::RecordSink sink) {
  FolderConfig out;
  const fs::path path = folder / "config.xml";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    out.state = ConfigState::unopenable;
    return out;
  }
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
  ConfigXmlScanner scanner(std::move(sink));
  std::string block(kConfigBlockBytes, '\0');
  while (!stop.stop_requested()) {
    const ssize_t got = ::read(file.get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      scanner.count_fault();
      break;
    }
    if (got == 0) break;
    scanner.feed(std::string_view(block.data(), static_cast<std::size_t>(got)));
  }
  out.state = ConfigState::read;
  out.result = scanner.finish();
  return out;
}

// Adds image `id` unless the map has it: the earlier entry wins.
void add_image(PackIndex& pack, ImageMap& map, std::uint32_t dir, std::uint64_t id,
               std::string_view file_name) {
  const auto kept = image_file_name(id, file_name);
  if (kept && !pack.can_keep_name(*kept)) return;  // 4 GiB of names: no room for more
  auto [entry, added] = map.try_emplace(id, ImageEntry{dir, ImageEntry::kNoName});
  if (added && kept) entry->name = pack.keep_name(*kept);
}

// An id-named file of a folder; ordered by id, then by name bytes, so that the first of several
// names of one id in byte order comes first.
struct NamedImage {
  std::uint64_t id;
  std::string_view name;
  bool operator<(const NamedImage& other) const {
    return id != other.id ? id < other.id : name < other.name;
  }
};

ImageMap& map_of(PackIndex& pack, ImageKind kind) {
  return kind == ImageKind::face ? pack.faces : pack.logos;
}

struct Visit {
  fs::path path;
  std::optional<ImageKind> name_kind;  // the kind of the nearest name that gives one
};

PackIndex index_pack(const fs::path& pack_path, std::string name, const StopToken& stop,
                     bool& stopped) {
  PackIndex pack;
  pack.name = std::move(name);
  std::vector<Visit> stack;
  stack.push_back(Visit{pack_path, kind_of_name(pack_path.filename().native())});
  std::vector<Visit> noted;
  std::vector<NamedImage> images;
  while (!stack.empty()) {
    if (stop.stop_requested()) {
      stopped = true;
      break;
    }
    if (pack.dirs.size() >= std::numeric_limits<std::uint32_t>::max()) break;
    Visit visit = std::move(stack.back());
    stack.pop_back();
    const auto position = static_cast<std::uint32_t>(pack.dirs.size());
    pack.dirs.push_back(visit.path);

    std::optional<ImageKind> kind = visit.name_kind;
    // Every accepted record is added as it is read, whatever the file decides for the folder.
    FolderConfig config = read_folder_config(visit.path, stop, [&](const ConfigRecord& record) {
      add_image(pack, map_of(pack, record.kind), position, record.id, record.file_name);
    });
    if (config.state == ConfigState::unopenable) ++pack.skipped;
    if (config.state == ConfigState::read) {
      const ConfigXmlResult& result = config.result;
      pack.skipped += result.faults;
      if (result.accepted != 0 && result.all_canonical) {
        kind = result.first_kind;
      } else if (result.carried_both) {
        continue;  // the folder gives only its records
      }
    }

    noted.clear();
    images.clear();
    std::vector<FolderEntry> entries = list_folder(visit.path);
    for (FolderEntry& entry : entries) {
      if (entry.type == EntryType::folder) {
        const auto child_kind = kind_of_name(entry.name);
        noted.push_back(Visit{visit.path / entry.name, child_kind ? child_kind : visit.name_kind});
        continue;
      }
      if (!kind || entry.type == EntryType::other) continue;  // FIFOs and devices are no images
      if (!has_png_extension(entry.name)) continue;
      const auto id = parse_image_id(std::string_view(entry.name).substr(0, entry.name.size() - 4));
      if (id) images.push_back(NamedImage{*id, entry.name});
    }
    std::sort(images.begin(), images.end());
    for (const NamedImage& image : images)
      add_image(pack, map_of(pack, *kind), position, image.id, image.name);
    // Sub-folders in ascending byte order of their names, each subtree before the next one.
    std::sort(noted.begin(), noted.end(), [](const Visit& a, const Visit& b) {
      return a.path.filename().native() < b.path.filename().native();
    });
    for (auto it = noted.rbegin(); it != noted.rend(); ++it) stack.push_back(std::move(*it));
  }
  return pack;
}

}  // namespace

fs::path PackIndex::image_path(std::uint64_t id, const ImageEntry& entry) const {
  const fs::path& dir = dirs.at(entry.dir);
  if (entry.name == ImageEntry::kNoName) return dir / (std::to_string(id) + ".png");
  return dir / kept_name(entry.name);
}

std::string_view PackIndex::kept_name(std::uint32_t position) const {
  const std::uint32_t begin = position == 0 ? 0 : name_ends.at(position - 1);
  return std::string_view(name_text).substr(begin, name_ends.at(position) - begin);
}

bool PackIndex::can_keep_name(std::string_view file_name) const {
  constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
  return name_text.size() + file_name.size() < kLimit && name_ends.size() < kLimit - 1;
}

std::uint32_t PackIndex::keep_name(std::string_view file_name) {
  name_text.append(file_name);
  name_ends.push_back(static_cast<std::uint32_t>(name_text.size()));
  return static_cast<std::uint32_t>(name_ends.size() - 1);
}

std::optional<std::string_view> image_file_name(std::uint64_t id, std::string_view name) {
  // "<id>.png" exactly: digits without a sign or a leading zero (but "0.png") and ".png" in
  // lower case, with the id's value.
  const bool plain_form = name.size() > 4 && name.substr(name.size() - 4) == ".png" &&
                          name[0] >= '0' && name[0] <= '9' && (name[0] != '0' || name.size() == 5);
  if (plain_form && parse_image_id(name.substr(0, name.size() - 4)) == id) return std::nullopt;
  return name;
}

std::vector<std::string> list_subdirectories(const fs::path& folder) {
  std::vector<std::string> names;
  for (const FolderEntry& entry : list_folder(folder))
    if (entry.type == EntryType::folder) names.push_back(to_utf8_lossy(entry.name));
  std::sort(names.begin(), names.end());
  return names;
}

GraphicsIndex index_graphics_folder(const fs::path& folder,
                                    const std::vector<std::string>& pack_order, StopToken stop,
                                    bool* stopped) {
  // The packs: folders of the graphics folder (not links), by their names as text.
  struct Pack {
    std::string text;  // the name as text
    std::string raw;   // the name as the folder has it
    bool taken = false;
  };
  std::vector<Pack> folders;
  for (FolderEntry& entry : list_folder(folder))
    if (entry.type == EntryType::folder) {
      std::string text = to_utf8_lossy(entry.name);
      folders.push_back(Pack{std::move(text), std::move(entry.name)});
    }
  std::sort(folders.begin(), folders.end(),
            [](const Pack& a, const Pack& b) { return a.text < b.text; });
  std::vector<const Pack*> order;
  order.reserve(folders.size());
  for (const std::string& wanted : pack_order)
    for (Pack& pack : folders)
      if (!pack.taken && pack.text == wanted) {
        pack.taken = true;
        order.push_back(&pack);
        break;
      }
  for (const Pack& pack : folders)
    if (!pack.taken) order.push_back(&pack);

  // Packs are indexed side by side (each has maps of its own; precedence between packs is
  // only their order in the index), by one worker per core at most, each taking the next pack
  // not yet taken. A stop keeps what a walk in order would have kept: the packs before the
  // first stopped one, and that one as far as it got.
  GraphicsIndex index;
  index.packs.resize(order.size());
  std::vector<char> pack_stopped(order.size(), 0);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t k = next++; k < order.size(); k = next++) {
      bool halted = stop.stop_requested();
      if (!halted) {
        index.packs[k] = index_pack(folder / order[k]->raw, order[k]->text, stop, halted);
      }
      pack_stopped[k] = halted ? 1 : 0;
    }
  };
  const std::size_t workers =
      std::min<std::size_t>(order.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::future<void>> helpers;
  try {
    for (std::size_t w = 1; w < workers; ++w) helpers.push_back(std::async(std::launch::async, work));
  } catch (const std::system_error&) {
    // No thread to be had: this one walks the rest.
  }
  work();
  for (auto& h : helpers) h.get();
  bool was_stopped = false;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (!pack_stopped[k]) continue;
    was_stopped = true;
    // A pack stopped before it began is left out, as a walk in order would not have begun it.
    index.packs.resize(index.packs[k].dirs.empty() ? k : k + 1);
    break;
  }
  std::error_code ec;
  fs::path root = fs::canonical(folder, ec);
  if (!ec) index.root = std::move(root);
  if (stopped != nullptr) *stopped = was_stopped;
  return index;
}

void build_graphics_index(const fs::path& folder, const std::vector<std::string>& pack_order,
                          GraphicsShared& shared, std::uint64_t generation) {
  const auto start = std::chrono::steady_clock::now();
  auto index = std::make_shared<GraphicsIndex>(
      index_graphics_folder(folder, pack_order, StopToken{&shared.current_generation, generation}));
  std::size_t faces = 0;
  std::size_t logos = 0;
  for (const PackIndex& pack : index->packs) {
    faces += pack.faces.size();
    logos += pack.logos.size();
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  std::fprintf(stderr, "[graphics] index built in %lld ms: %zu packs, %zu faces, %zu logos\n",
               static_cast<long long>(elapsed), index->packs.size(), faces, logos);
  std::lock_guard lock(shared.mutex);
  if (shared.generation != generation) return;  // superseded: discarded
  shared.index = std::move(index);
  shared.index_changed.notify_all();
}

}  // namespace fm_core::graphics
