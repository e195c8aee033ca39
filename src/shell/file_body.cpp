// file_body.cpp — reading a file body's pieces by offset, refusing to come up short or to give
// bytes of a file changed since its open.
#include "shell/file_body.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace app_lib::shell {

fm_core::Result<std::size_t> FileBody::read_at(std::uint64_t offset, char* buffer,
                                               std::size_t size) const {
  if (offset >= length()) return std::size_t{0};
  const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, length() - offset));
  std::size_t filled = 0;
  while (filled < wanted) {
    const ssize_t got = ::pread(file_.get(), buffer + filled, wanted - filled,
                                static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fm_core::fail("read_failed", std::strerror(errno));
    if (got == 0) return fm_core::fail("file_shrank", "the file ended before its announced length");
    filled += static_cast<std::size_t>(got);
  }
  // The piece is given only while the file's stamp still shows the content it had at its open: a
  // file grown, shrunk or written since fails the read (one renamed over or deleted still reads:
  // it keeps its bytes). Linux moves a file's times in ticks of its coarse clock, so a rewrite
  // within the same tick as a write just before the open can go unseen.
  const auto now = fm_core::stamp_open_file(file_.get());
  if (!now) return fm_core::fail("read_failed", now.error().detail);
  if (!fm_core::content_unchanged(at_open_, *now))
    return fm_core::fail("file_changed", "the file changed after it was opened");
  return wanted;
}

}  // namespace app_lib::shell
