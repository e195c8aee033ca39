// file_write.cpp — atomic whole-file replacement with mkstemp + fsync + rename in one folder.
#include "fm_core/common/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace fm_core {
namespace {

Unexpected io_failure(const char* step) {
  return fail("io_error", std::string(step) + ": " + std::strerror(errno));
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  // The temporary file lies beside the target (rename never crosses a file system) and starts
  // with a dot, so a folder listing does not show it as an export while it is written.
  const std::filesystem::path tmp_pattern =
      path.parent_path() / ("." + path.filename().string() + ".XXXXXX");
  std::string tmp_name = tmp_pattern.string();
  std::vector<char> name_buf(tmp_name.begin(), tmp_name.end());
  name_buf.push_back('\0');
  UniqueFd fd(::mkstemp(name_buf.data()));
  if (!fd.valid()) return io_failure("create");
  tmp_name.assign(name_buf.data());
  bool keep = false;
  ScopeExit remove_tmp([&] {
    if (!keep) ::unlink(tmp_name.c_str());
  });

  if (::fchmod(fd.get(), 0644) != 0) return io_failure("chmod");
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure("write");
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return io_failure("sync");
  if (::close(fd.release()) != 0) return io_failure("close");
  if (::rename(tmp_name.c_str(), path.c_str()) != 0) return io_failure("rename");
  keep = true;
  return ok();
}

}  // namespace fm_core
