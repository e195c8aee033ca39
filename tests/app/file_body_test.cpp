// A file body gives exactly the bytes of its announced length, by offset: bytes the file gained
// later are never read, and a file that shrank below the length fails the read of what is gone
// instead of ending it short.
#include "shell/file_body.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace app_lib::shell {
namespace {

TEST(FileBody, ReadsTheAnnouncedLengthAndFailsWhereTheFileShrank) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "file_body_test.bin";
  std::ofstream(path, std::ios::binary) << "0123456789";
  const FileBody body(fm_core::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), 10);
  std::ofstream(path, std::ios::binary | std::ios::app) << "grown";

  struct Case {
    std::uint64_t offset;
    std::size_t size;
    std::string expected;  // "!": the read fails
  };
  const auto read = [&](const Case& c) {
    std::string buffer(c.size, '\0');
    auto got = body.read_at(c.offset, buffer.data(), buffer.size());
    return got ? buffer.substr(0, *got) : "!";
  };
  for (const Case& c : {Case{0, 4, "0123"}, Case{8, 100, "89"}, Case{10, 5, ""}}) {
    EXPECT_EQ(read(c), c.expected) << c.offset;
  }
  std::filesystem::resize_file(path, 6);
  for (const Case& c : {Case{0, 6, "012345"}, Case{4, 4, "!"}, Case{6, 1, "!"}}) {
    EXPECT_EQ(read(c), c.expected) << c.offset;
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace app_lib::shell
