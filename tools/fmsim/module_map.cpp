// module_map.cpp — see module_map.hpp. The image is first reserved whole (PROT_NONE), then each
// piece is mapped over the reservation with MAP_FIXED, so the module occupies exactly
// [base, base + SizeOfImage) and nothing else can land inside it.
#include "module_map.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace fmsim {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

int protection(std::uint32_t characteristics) {
  int prot = 0;
  if (characteristics & 0x40000000) prot |= PROT_READ;
  if (characteristics & 0x80000000) prot |= PROT_WRITE;
  if (characteristics & 0x20000000) prot |= PROT_EXEC;
  return prot;
}

Mapping reserve(std::uint64_t preferred, std::size_t size) {
  for (int attempt = 0; attempt < 32; ++attempt) {
    void* hint = reinterpret_cast<void*>(preferred + static_cast<std::uint64_t>(attempt) * 0x10000000ULL);
    void* p = mmap(hint, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
    if (p == hint) return Mapping(p, size);
    if (p != MAP_FAILED) munmap(p, size);  // an old kernel that took the flag as a hint
  }
  // Anywhere, aligned to 64 KiB like a Windows allocation.
  const std::size_t slack = 0x10000;
  void* p = mmap(nullptr, size + slack, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) fail("reserving the module's address range");
  auto start = reinterpret_cast<std::uint64_t>(p);
  std::uint64_t aligned = (start + slack - 1) & ~std::uint64_t{slack - 1};
  if (aligned > start) munmap(p, aligned - start);
  std::uint64_t tail = start + size + slack - (aligned + size);
  if (tail) munmap(reinterpret_cast<void*>(aligned + size), tail);
  return Mapping(reinterpret_cast<void*>(aligned), size);
}

void map_file_page(int fd, std::uint64_t at, std::uint64_t offset, std::size_t length) {
  void* p = mmap(reinterpret_cast<void*>(at), length, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) fail("mapping the module file");
}

// A file opened for reading, closed when dropped.
struct ReadOnlyFile {
  explicit ReadOnlyFile(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd < 0) fail("opening " + path);
  }
  ~ReadOnlyFile() { close(fd); }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  int fd;
};

}  // namespace

ModuleMapping map_module(const std::string& file_path, const BuiltImage& image, std::uint64_t preferred) {
  const ReadOnlyFile file(file_path);
  const int fd = file.fd;

  ModuleMapping out;
  out.reservation_ = reserve(preferred, image.size_of_image);
  const std::uint64_t base = out.base();
  const std::uint64_t delta = base - image.image_base;

  // Headers: the first page of the file, read-only, at the base.
  map_file_page(fd, base, 0, kPageSize);

  for (const SectionInfo& s : image.sections) {
    std::uint64_t start = base + s.rva;
    std::size_t length = (s.virtual_size + kPageSize - 1) / kPageSize * kPageSize;
    void* p = mmap(reinterpret_cast<void*>(start), length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) fail("mapping section " + s.name);
    std::memcpy(p, image.file.data() + s.raw_offset, std::min<std::size_t>(s.raw_size, s.virtual_size));
    if (delta != 0) {
      for (std::uint32_t rva : image.absolute_pointers) {
        if (rva < s.rva || rva + 8 > s.rva + s.virtual_size) continue;
        std::uint64_t v;
        std::memcpy(&v, reinterpret_cast<void*>(base + rva), 8);
        v += delta;
        std::memcpy(reinterpret_cast<void*>(base + rva), &v, 8);
      }
    }
    if (mprotect(p, length, protection(s.characteristics)) != 0) fail("protecting section " + s.name);
    // Pages whose file layout matches the image and that need no fixing up come from the file.
    bool from_file = (s.name == ".rsrc" || (s.name == ".rdata" && delta == 0)) && s.raw_offset % kPageSize == 0 &&
                     s.raw_size >= kPageSize && s.characteristics == kSectionReadOnly;
    if (from_file) map_file_page(fd, start, s.raw_offset, kPageSize);
  }
  return out;
}

Mapping map_data_view(const std::string& file_path, std::size_t size, std::uint64_t below) {
  const ReadOnlyFile file(file_path);
  const int fd = file.fd;
  const std::uint64_t span = (size + 0xFFFF) & ~std::uint64_t{0xFFFF};
  // Just below the image first, then further down in steps of 16 MiB.
  for (std::uint64_t gap = 0x10000; gap < 0x20000000ULL; gap += 0x1000000ULL) {
    if (below < span + gap) break;
    void* hint = reinterpret_cast<void*>(below - span - gap);
    void* p = mmap(hint, size, PROT_READ, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
    if (p == hint) return Mapping(p, size);
    if (p != MAP_FAILED) munmap(p, size);
  }
  errno = ENOMEM;
  fail("mapping a view of the module file below the image");
}

}  // namespace fmsim
