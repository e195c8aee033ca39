// proc_maps.hpp — a Linux process's memory map as /proc/PID/maps lists it, and the modules (PE
// images) found in it.
//
// Under Wine a module's file is not mapped flat: the headers page comes from the file at offset 0
// (the module's base), a few pages whose file layout matches the image come from the file at their
// own offsets, and the rest lies in anonymous memory. The same file can be mapped again at offset 0
// by the game itself: a shared data view (CreateFileMapping + MapViewOfFile, "r--s"), or a private
// copy that is not the loaded image. `modules_in_maps` tells the image apart from those.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fm_core/game_link/memory.hpp"
#include "fm_core/game_link/process.hpp"

namespace fm_core {

// One line of /proc/PID/maps.
struct MapsEntry {
  std::uint64_t start = 0;
  std::uint64_t end = 0;                        // one past the last byte
  std::array<char, 4> perms{'-', '-', '-', '-'};  // "r", "w", "x", then 'p' private or 's' shared
  std::uint64_t offset = 0;                     // file offset of `start`
  std::string path;                             // empty for anonymous mappings

  bool readable() const { return perms[0] == 'r'; }
  bool is_private() const { return perms[3] == 'p'; }
  bool holds(std::uint64_t addr) const { return addr >= start && addr < end; }
};

// The lines of a maps text in order; malformed lines are skipped.
std::vector<MapsEntry> parse_maps(std::string_view text);

// The modules of the map: one entry per file (absolute path) that is loaded as an image, in
// ascending base order. A file's candidate bases are its private, readable mappings at offset 0
// whose first page in `memory` holds PE headers; shared views and pages that are no image are
// passed over. Of several candidates the one at whose section addresses (base + RVA) the file is
// mapped from that section's own file offset, wherever it is mapped there at all, wins; then the
// one with more such sections; then the lowest. The size is the SizeOfImage of the winner's
// headers. When no candidate's first page can be read at all (no right to read the process), the
// lowest private readable offset-0 mapping is given unchecked, sized by its file's mapped extent,
// so that the caller's own read fails and reports the missing right. A file with no candidate is
// not listed.
std::vector<ModuleEntry> modules_in_maps(std::span<const MapsEntry> maps,
                                         const MemoryReader& memory);

}  // namespace fm_core
