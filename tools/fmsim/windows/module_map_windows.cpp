// module_map_windows.cpp — the Windows form of map_module (module_map.hpp): the system's loader
// maps the DLL file and relocates it when its preferred base is taken.
#include <windows.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "module_map.hpp"

namespace fmsim {
namespace {

void* g_held_range = nullptr;  // given back just before the module is loaded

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
  if (module == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "loading " + file_path);
  }
  ModuleMapping out;
  out.module_ = module;
  out.size_ = image.size_of_image;
  return out;
}

}  // namespace fmsim
