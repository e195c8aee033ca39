// A file body gives exactly the bytes its file held when it was opened, by offset, or fails: bytes
// past the announced length are never read, and once the file changes (grows, shrinks, is
// overwritten in place or cut and written again) every later read fails instead of giving the
// new bytes or ending short. A file renamed over or deleted keeps its bytes, and still reads.
#include "shell/file_body.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support/e2e_process.hpp"
#include "support/file_changes.hpp"

namespace app_lib::shell {
namespace {

namespace fs = std::filesystem;
using test_support::FileChange;

std::optional<FileBody> open_body(const fs::path& path) {
  fm_core::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  auto stamp = fm_core::stamp_open_file(file.get());
  if (!stamp) return std::nullopt;
  return std::optional<FileBody>(std::in_place, std::move(file), *stamp);
}

// The bytes at [offset, offset + size) as the body gives them, or "!" when the read fails.
std::string read(const FileBody& body, std::uint64_t offset, std::size_t size) {
  std::string buffer(size, '\0');
  auto got = body.read_at(offset, buffer.data(), buffer.size());
  return got ? buffer.substr(0, *got) : "!";
}

TEST(FileBody, ReadsTheAnnouncedLengthByOffset) {
  const test_support::TempFolder folder("file_body");
  const fs::path path = folder.path() / "by_offset.bin";
  test_support::write_dated_back(path, "0123456789");
  const auto body = open_body(path);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->length(), 10u);
  struct Case {
    std::uint64_t offset;
    std::size_t size;
    std::string expected;
  };
  for (const Case& c : {Case{0, 4, "0123"}, Case{8, 100, "89"}, Case{10, 5, ""}, Case{4, 2, "45"}})
    EXPECT_EQ(read(*body, c.offset, c.size), c.expected) << c.offset;
}

TEST(FileBody, AFileChangedAfterItsOpenFailsEveryLaterRead) {
  const test_support::TempFolder folder("file_body");
  const fs::path path = folder.path() / "changed.bin";
  const std::string old_bytes = "0123456789abcdef";
  const std::string new_bytes = "ZYXWVUTSRQPONMLK";
  for (const FileChange change : test_support::kFileChanges) {
    SCOPED_TRACE(test_support::change_name(change));
    test_support::write_dated_back(path, old_bytes);
    const auto body = open_body(path);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(read(*body, 0, 4), "0123");
    test_support::change_file(path, change, new_bytes);
    EXPECT_EQ(read(*body, 4, 4), "!");   // bytes the file still has at that place
    EXPECT_EQ(read(*body, 0, 16), "!");  // the whole of it, the part read before included
  }
}

// Losing its name moves a file's change time, but not its bytes: the open file still reads.
TEST(FileBody, AFileRenamedOverOrDeletedKeepsGivingTheOpenFile) {
  const test_support::TempFolder folder("file_body");
  const fs::path path = folder.path() / "renamed.bin";
  const fs::path incoming = folder.path() / "incoming.bin";
  for (const bool renamed_over : {true, false}) {
    SCOPED_TRACE(renamed_over ? "renamed over" : "deleted");
    test_support::write_dated_back(path, "0123456789");
    const auto body = open_body(path);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(read(*body, 0, 4), "0123");
    if (renamed_over) {
      std::ofstream(incoming, std::ios::binary) << "another file, longer";
      fs::rename(incoming, path);
    } else {
      fs::remove(path);
    }
    EXPECT_EQ(read(*body, 0, 100), "0123456789");
  }
}

}  // namespace
}  // namespace app_lib::shell
