// file_body.cpp — reading a file body's pieces by offset, refusing to come up short.
#include "shell/file_body.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace app_lib::shell {

fm_core::Result<std::size_t> FileBody::read_at(std::uint64_t offset, char* buffer,
                                               std::size_t size) const {
  if (offset >= length_) return std::size_t{0};
  const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, length_ - offset));
  std::size_t filled = 0;
  while (filled < wanted) {
    const ssize_t got = ::pread(file_.get(), buffer + filled, wanted - filled,
                                static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fm_core::fail("read_failed", std::strerror(errno));
    if (got == 0) return fm_core::fail("file_shrank", "the file ended before its announced length");
    filled += static_cast<std::size_t>(got);
  }
  return wanted;
}

}  // namespace app_lib::shell
