// module_map_windows.cpp — the Windows forms of map_module and map_data_view (module_map.hpp):
// the system's loader maps the DLL file and relocates it when its preferred base is taken; the
// data view is a file mapping's view, given back through munmap (sys/mman.h unmaps views).
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "module_map.hpp"

namespace fmsim {
namespace {

void* g_held_range = nullptr;  // given back just before the module is loaded

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// The highest 64 KiB-aligned start below `limit` of a free range of `length` bytes.
std::optional<std::uint64_t> free_place_below(std::uint64_t limit, std::uint64_t length) {
  std::optional<std::uint64_t> best;
  MEMORY_BASIC_INFORMATION info{};
  for (std::uint64_t at = 0x10000; at < limit && VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info);
       at = reinterpret_cast<std::uint64_t>(info.BaseAddress) + info.RegionSize) {
    if (info.State != MEM_FREE) continue;
    const std::uint64_t start = reinterpret_cast<std::uint64_t>(info.BaseAddress);
    const std::uint64_t lo = (start + 0xFFFF) & ~std::uint64_t{0xFFFF};
    const std::uint64_t hi = std::min(start + info.RegionSize, limit);
    if (hi > lo && hi - lo >= length) best = (hi - length) & ~std::uint64_t{0xFFFF};
  }
  return best;
}

}  // namespace

bool hold_address_range(std::uint64_t address, std::size_t size, bool keep) {
  void* p = VirtualAlloc(reinterpret_cast<void*>(address), size, MEM_RESERVE, PAGE_NOACCESS);
  if (p != nullptr && !keep) g_held_range = p;
  return p != nullptr;
}

ModuleMapping::ModuleMapping(ModuleMapping&& o) noexcept
    : module_(std::exchange(o.module_, nullptr)), size_(std::exchange(o.size_, 0)) {}

ModuleMapping& ModuleMapping::operator=(ModuleMapping&& o) noexcept {
  if (this != &o) {
    if (module_) FreeLibrary(static_cast<HMODULE>(module_));
    module_ = std::exchange(o.module_, nullptr);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

ModuleMapping::~ModuleMapping() {
  if (module_) FreeLibrary(static_cast<HMODULE>(module_));
}

ModuleMapping map_module(const std::string& file_path, const BuiltImage& image, std::uint64_t) {
  const std::wstring wide = std::filesystem::path(file_path).wstring();
  if (g_held_range != nullptr) VirtualFree(std::exchange(g_held_range, nullptr), 0, MEM_RELEASE);
  HMODULE module = LoadLibraryW(wide.c_str());
  if (module == nullptr) fail("loading " + file_path);
  ModuleMapping out;
  out.module_ = module;
  out.size_ = image.size_of_image;
  return out;
}

Mapping map_data_view(const std::string& file_path, std::size_t size, std::uint64_t below) {
  const std::wstring wide = std::filesystem::path(file_path).wstring();
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("opening " + file_path + " for a view");
  HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(file);
  if (section == nullptr) fail("a file mapping of " + file_path);
  void* view = nullptr;
  if (auto at = free_place_below(below, (size + 0xFFFF) & ~std::size_t{0xFFFF})) {
    view = MapViewOfFileEx(section, FILE_MAP_READ, 0, 0, 0, reinterpret_cast<void*>(*at));
  }
  CloseHandle(section);  // the view keeps the section
  if (view == nullptr) fail("a view of " + file_path + " below the image");
  return Mapping(view, size);
}

}  // namespace fmsim
