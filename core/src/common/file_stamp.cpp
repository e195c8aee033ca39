// file_stamp.cpp — a file's stamp from fstat.
#include "fm_core/common/file_stamp.hpp"

#include <cerrno>
#include <cstring>

namespace fm_core {

namespace {

// Condenses a file's metadata into a stamp, so that two stamps can be compared without reading the
// content.
std::int64_t stamp_nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

FileStamp file_stamp(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_size), stamp_nanoseconds(st.st_mtim),
                   stamp_nanoseconds(st.st_ctim), static_cast<std::uint64_t>(st.st_nlink)};
}

// Removing a hard link also moves the change time, so a new ctime is accepted when the link count
// fell, say from 2 to 1, with size and mtime equal.
bool content_unchanged(const FileStamp& then, const FileStamp& now) {
  return now.size == then.size && now.modified_ns == then.modified_ns &&
         (now.changed_ns == then.changed_ns || now.links < then.links);
}

Result<FileStamp> stamp_open_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("stat_failed", std::strerror(errno));
  return file_stamp(st);
}

}  // namespace fm_core
