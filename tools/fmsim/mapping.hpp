// mapping.hpp — owns one mmap'd range of this process and unmaps it when dropped. Every piece of
// simulated game memory (the module's pages, the object heap, padding, guard pages) is one.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace fmsim {

class Mapping {
 public:
  Mapping() = default;
  Mapping(void* addr, std::size_t size) : addr_(addr), size_(size) {}
  Mapping(Mapping&& o) noexcept : addr_(std::exchange(o.addr_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  Mapping& operator=(Mapping&& o) noexcept {
    if (this != &o) {
      reset();
      addr_ = std::exchange(o.addr_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() { reset(); }

  void reset() {
    if (addr_) munmap(addr_, size_);
    addr_ = nullptr;
    size_ = 0;
  }
  // Gives up ownership (the caller maps something over the range, which then owns it).
  void release() {
    addr_ = nullptr;
    size_ = 0;
  }
  std::uint8_t* data() const { return static_cast<std::uint8_t*>(addr_); }
  std::uint64_t address() const { return reinterpret_cast<std::uint64_t>(addr_); }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return addr_ != nullptr; }

 private:
  void* addr_ = nullptr;
  std::size_t size_ = 0;
};

// Anonymous private memory, read-write unless `prot` says otherwise; populated up front when
// `populate` is set. Throws std::system_error when the system refuses.
Mapping map_anonymous(std::size_t size, bool populate = false, int prot = PROT_READ | PROT_WRITE);

}  // namespace fmsim
