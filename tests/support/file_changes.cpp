// file_changes.cpp — changing a file in place, each way through the calls a program would make.
#include "support/file_changes.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>

namespace test_support {

// Prepares a file and then alters it on disk in one of four ways, each with a printable name for
// test output. The ways differ in whether the old bytes survive and whether the length changes.
const char* change_name(FileChange change) {
  switch (change) {
    case FileChange::grown: return "grown";
    case FileChange::shrunk: return "shrunk";
    case FileChange::rewritten_in_place: return "rewritten in place";
    case FileChange::truncated_and_rewritten: return "truncated and rewritten";
  }
  return "?";
}

void write_dated_back(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are written before the
  // time is set back.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  std::filesystem::last_write_time(
      path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
}

void change_file(const std::filesystem::path& path, FileChange change, const std::string& other) {
  switch (change) {
    case FileChange::grown:
      std::ofstream(path, std::ios::binary | std::ios::app) << "more bytes";
      return;
    case FileChange::shrunk:
      // Integer division: a file of 10 bytes keeps its first 2.
      std::filesystem::resize_file(path, std::filesystem::file_size(path) / 4);
      return;
    case FileChange::rewritten_in_place: {
      // "r+b" opens without truncating, so the file is never empty in between, and a shorter
      // `other` leaves the old tail in place.
      std::FILE* file = std::fopen(path.c_str(), "r+b");
      if (file == nullptr) return;
      std::fwrite(other.data(), 1, other.size(), file);
      std::fclose(file);
      return;
    }
    case FileChange::truncated_and_rewritten:
      std::ofstream(path, std::ios::binary | std::ios::trunc) << other;
      return;
  }
}

}  // namespace test_support
