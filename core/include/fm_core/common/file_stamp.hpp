// file_stamp.hpp — what fstat tells of an open file's content: its length, the times of its last
// write and last change to the nanosecond, and its number of names. A reader that stamps a file
// when it opens it and again after each read can tell most changes made meanwhile (see FileStamp
// for the exception). Used by the image lookup and the file bodies that send its files.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "fm_core/common/lib.hpp"

namespace fm_core {

// A write to a file moves its modification and change times, a truncation also its length. Linux
// moves these times in ticks of its coarse clock (a few milliseconds), not at each write, so a
// rewrite within the same tick as a write just before a stamp can leave the stamp unchanged.
struct FileStamp {
  std::uint64_t size = 0;        // bytes
  std::int64_t modified_ns = 0;  // st_mtim: nanoseconds since 1970
  std::int64_t changed_ns = 0;   // st_ctim: nanoseconds since 1970
  std::uint64_t links = 0;       // st_nlink: the names the file has
  bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp(const struct stat& st);
// The stamp of the open file `fd`; "stat_failed" with the system's text when fstat fails.
Result<FileStamp> stamp_open_file(int fd);

// Whether `now` shows the content of the file stamped `then` unchanged: the same length and
// times. Losing a name (the file renamed over or deleted) moves the change time alone and leaves
// the bytes as they were, so a change time moved while the file lost names still counts as
// unchanged; a write meanwhile shows in the modification time.
bool content_unchanged(const FileStamp& then, const FileStamp& now);

}  // namespace fm_core
