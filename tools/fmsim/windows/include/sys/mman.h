// sys/mman.h for the Windows build of the simulator: the few memory calls the layout code makes,
// mapped onto the Windows virtual-memory calls. Anonymous private mappings only (no files):
// mmap reserves (PROT_NONE) or commits, top-down like Linux's mmap (so a large reservation never
// takes the low addresses where DLLs want to load), mprotect commits reserved pages or changes protection,
// munmap releases a whole allocation from its base or decommits pages inside one, and unmaps a
// file mapping's view (map_data_view's). madvise only
// accepts its advice: committed Windows memory is zero-filled and becomes resident when touched.
#pragma once

#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#define PROT_NONE 0
#define PROT_READ 1
#define PROT_WRITE 2
#define PROT_EXEC 4

#define MAP_SHARED 0x01
#define MAP_PRIVATE 0x02
#define MAP_FIXED 0x10
#define MAP_ANONYMOUS 0x20
#define MAP_NORESERVE 0x4000
#define MAP_FIXED_NOREPLACE 0x100000
#define MAP_FAILED (reinterpret_cast<void*>(-1))

#define MADV_HUGEPAGE 14
#define MADV_POPULATE_WRITE 23

namespace fmsim_mman {

inline DWORD page_protection(int prot) {
  const bool r = prot & PROT_READ, w = prot & PROT_WRITE, x = prot & PROT_EXEC;
  if (x) return w ? PAGE_EXECUTE_READWRITE : r ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
  if (w) return PAGE_READWRITE;
  return r ? PAGE_READONLY : PAGE_NOACCESS;
}

}  // namespace fmsim_mman

inline void* mmap(void* addr, std::size_t length, int prot, int flags, int fd, long long offset) {
  (void)offset;
  if (fd != -1 || !(flags & MAP_ANONYMOUS) || length == 0) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  const bool fixed = flags & (MAP_FIXED | MAP_FIXED_NOREPLACE);
  const DWORD type = (prot == PROT_NONE ? MEM_RESERVE : MEM_RESERVE | MEM_COMMIT) | (fixed ? 0 : MEM_TOP_DOWN);
  void* p = VirtualAlloc(fixed ? addr : nullptr, length, type,
                         prot == PROT_NONE ? PAGE_NOACCESS : fmsim_mman::page_protection(prot));
  if (p == nullptr && !fixed && addr != nullptr) p = VirtualAlloc(nullptr, length, type, fmsim_mman::page_protection(prot));
  if (p == nullptr) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return p;
}

inline int munmap(void* addr, std::size_t length) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(addr, &info, sizeof info) == 0) {
    errno = EINVAL;
    return -1;
  }
  // A view goes whole; from an allocation's base the whole allocation goes; inside it the pages
  // are decommitted.
  const BOOL done = info.Type == MEM_MAPPED           ? UnmapViewOfFile(addr)
                    : info.AllocationBase == addr ? VirtualFree(addr, 0, MEM_RELEASE)
                                                  : VirtualFree(addr, length, MEM_DECOMMIT);
  if (!done) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

inline int mprotect(void* addr, std::size_t length, int prot) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(addr, &info, sizeof info) == 0) {
    errno = EINVAL;
    return -1;
  }
  const DWORD wanted = fmsim_mman::page_protection(prot);
  if (info.State == MEM_RESERVE) {
    if (prot == PROT_NONE) return 0;
    if (VirtualAlloc(addr, length, MEM_COMMIT, wanted) != nullptr) return 0;
  } else {
    DWORD old = 0;
    if (VirtualProtect(addr, length, wanted, &old)) return 0;
  }
  errno = EACCES;
  return -1;
}

inline int madvise(void*, std::size_t, int) { return 0; }
