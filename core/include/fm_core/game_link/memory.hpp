// memory.hpp — the one narrow view of game memory that the decoders use. The process backends
// (Linux /proc + process_vm_readv, and the scripted test backend) provide it; decoder tests use
// a plain in-memory image. Game memory is untrusted input: every read can fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "fm_core/common/lib.hpp"

namespace fm_core {

class MemoryReader {
 public:
  virtual ~MemoryReader() = default;
  // Fills `out` with the bytes at [addr, addr + out.size()); a short or failed read is an error.
  virtual Status read(std::uint64_t addr, std::span<std::byte> out) const = 0;

  Result<std::uint64_t> read_u64(std::uint64_t addr) const {
    std::uint64_t v = 0;
    auto st = read(addr, std::as_writable_bytes(std::span(&v, 1)));
    if (!st) return fail(st.error());
    return v;
  }
};

}  // namespace fm_core
