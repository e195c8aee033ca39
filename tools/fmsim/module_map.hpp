// module_map.hpp — maps a written DLL file into this process the way Wine loads a module: the
// headers page mapped from the file at offset 0 (the module's base), the sections in anonymous
// memory up to SizeOfImage with the file's contents copied in (relocated when the base differs
// from the file's ImageBase), and the first page of .rsrc, and of .rdata when no relocation was
// needed, mapped straight from the file at its own offset. Section protections follow the
// section characteristics. Dropping the ModuleMapping unmaps the whole image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mapping.hpp"
#include "pe_image.hpp"

namespace fmsim {

class ModuleMapping {
 public:
  std::uint64_t base() const { return reservation_.address(); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(reservation_.size()); }

 private:
  friend ModuleMapping map_module(const std::string&, const BuiltImage&, std::uint64_t);
  Mapping reservation_;  // the whole image range; the pieces are mapped over it
};

// Maps `file_path` (which holds image.file) at `preferred` when that range is free, else at
// another 64 KiB-aligned address. Throws std::system_error when the system refuses.
ModuleMapping map_module(const std::string& file_path, const BuiltImage& image, std::uint64_t preferred);

// Maps the whole file `file_path` (`size` bytes) a second time, as a shared read-only view at a
// 64 KiB-aligned address below `below`, the way a game that opens its own DLL as a data file
// (CreateFileMapping + MapViewOfFile) shows under Wine. Throws std::system_error when no place
// below is free or the system refuses.
Mapping map_data_view(const std::string& file_path, std::size_t size, std::uint64_t below);

}  // namespace fmsim
