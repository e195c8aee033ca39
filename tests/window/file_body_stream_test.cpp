// The window's image stream over a file body, read as the web view reads it (GIO alone, no
// display): the file's bytes as they were at its open up to the announced length and then the end,
// or, once the file changed in place, an error before any byte of the changed file.
#include "window/file_body_stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/e2e_process.hpp"
#include "support/file_changes.hpp"

namespace app_lib::window {
namespace {

namespace fs = std::filesystem;
using test_support::FileChange;

struct StreamUnref {
  void operator()(GInputStream* stream) const { g_object_unref(stream); }
};
using Stream = std::unique_ptr<GInputStream, StreamUnref>;

// Several pieces long, so that a change after the first read leaves most of it unread.
constexpr std::size_t kFileBytes = 3 * shell::FileBody::kMaxPiece + 1000;

std::string bytes_of(char seed) {
  std::string bytes(kFileBytes, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7 + i / 251));
  return bytes;
}

Stream open_stream(const fs::path& path) {
  fm_core::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  auto stamp = fm_core::stamp_open_file(file.get());
  if (!stamp) return nullptr;
  return Stream(file_body_stream_new(std::make_shared<const shell::FileBody>(std::move(file), *stamp)));
}

// What the web view gets from the rest of the stream: the bytes, and whether it ended in an error.
struct Rest {
  std::string bytes;
  bool failed = false;
};

Rest read_rest(GInputStream* stream) {
  Rest rest;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    GError* error = nullptr;
    const gssize got = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, &error);
    if (got < 0) {
      g_error_free(error);
      rest.failed = true;
      return rest;
    }
    if (got == 0) return rest;
    rest.bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

class FileBodyStreamTest : public ::testing::Test {
 protected:
  test_support::TempFolder folder_{"file_body_stream"};
  const fs::path path_ = folder_.path() / "face.png";
  const std::string old_ = bytes_of('o');
};

TEST_F(FileBodyStreamTest, AnUnchangedFileIsReadWholeAndEnds) {
  test_support::write_dated_back(path_, old_);
  const Stream stream = open_stream(path_);
  ASSERT_TRUE(stream);
  const Rest rest = read_rest(stream.get());
  EXPECT_FALSE(rest.failed);
  EXPECT_TRUE(rest.bytes == old_);
}

TEST_F(FileBodyStreamTest, AFileChangedWhileReadEndsInAnErrorWithNoForeignBytes) {
  for (const FileChange change : test_support::kFileChanges) {
    SCOPED_TRACE(test_support::change_name(change));
    test_support::write_dated_back(path_, old_);
    const Stream stream = open_stream(path_);
    ASSERT_TRUE(stream);
    std::string first(1000, '\0');
    ASSERT_EQ(g_input_stream_read(stream.get(), first.data(), first.size(), nullptr, nullptr),
              static_cast<gssize>(first.size()));
    test_support::change_file(path_, change, bytes_of('n'));
    const Rest rest = read_rest(stream.get());
    EXPECT_TRUE(rest.failed);
    const std::string taken = first + rest.bytes;
    EXPECT_LT(taken.size(), old_.size());
    EXPECT_TRUE(taken == old_.substr(0, taken.size())) << "bytes of the changed file came out";
  }
}

}  // namespace
}  // namespace app_lib::window
