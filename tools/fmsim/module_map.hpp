// module_map.hpp — maps a written DLL file into this process the way Wine loads a module: the
// headers page mapped from the file at offset 0 (the module's base), the sections in anonymous
// memory up to SizeOfImage with the file's contents copied in (relocated when the base differs
// from the file's ImageBase), and the first page of .rsrc, and of .rdata when no relocation was
// needed, mapped straight from the file at its own offset. Section protections follow the
// section characteristics. Dropping the ModuleMapping unmaps the whole image.
//
// The Windows build hands the file to the system's loader instead (LoadLibraryW): under Wine
// that gives the real loader's layout, relocation included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mapping.hpp"
#include "pe_image.hpp"

namespace fmsim {

#ifdef _WIN32
// Reserves [address, address + size) so that nothing else lands there before map_module loads
// the DLL (the loader chooses the place, and moves a module with a .reloc section when its
// preferred base is taken), which gives the range back first; with `keep` it stays reserved for
// good, so the loader has to put the module elsewhere. False when the range is not free.
bool hold_address_range(std::uint64_t address, std::size_t size, bool keep);

class ModuleMapping {
 public:
  ModuleMapping() = default;
  ModuleMapping(ModuleMapping&& o) noexcept;
  ModuleMapping& operator=(ModuleMapping&& o) noexcept;
  ModuleMapping(const ModuleMapping&) = delete;
  ModuleMapping& operator=(const ModuleMapping&) = delete;
  ~ModuleMapping();
  std::uint64_t base() const { return reinterpret_cast<std::uint64_t>(module_); }
  std::uint32_t size() const { return size_; }

 private:
  friend ModuleMapping map_module(const std::string&, const BuiltImage&, std::uint64_t);
  void* module_ = nullptr;  // the HMODULE LoadLibraryW gave, freed when dropped
  std::uint32_t size_ = 0;
};
#else
class ModuleMapping {
 public:
  std::uint64_t base() const { return reservation_.address(); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(reservation_.size()); }

 private:
  friend ModuleMapping map_module(const std::string&, const BuiltImage&, std::uint64_t);
  Mapping reservation_;  // the whole image range; the pieces are mapped over it
};
#endif

// Maps `file_path` (which holds image.file) at `preferred` when that range is free, else at
// another 64 KiB-aligned address. Throws std::system_error when the system refuses.
ModuleMapping map_module(const std::string& file_path, const BuiltImage& image, std::uint64_t preferred);

// Maps the whole file `file_path` (`size` bytes) a second time, as a shared read-only view at a
// 64 KiB-aligned address below `below`, the way a game that opens its own DLL as a data file
// (CreateFileMapping + MapViewOfFile) shows under Wine. Throws std::system_error when no place
// below is free or the system refuses.
Mapping map_data_view(const std::string& file_path, std::size_t size, std::uint64_t below);

}  // namespace fmsim
