// Reading an image through an index: the next pack answers when a pack's file is missing, lies
// outside the graphics folder (through ".." or a link) or is no regular file; a file that is not
// a PNG or is too large ends the search. A file is judged before it is opened for reading, so a
// FIFO outside the folder is never opened, and it is judged as resolved: a pack folder swapped
// for a link to outside between forming the path and opening it (by a hook, and by a racing
// thread) never serves the outside file.
#include "fm_core/graphics/image_lookup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>

#include "core/graphics/graphics_folder.hpp"
#include "fm_core/graphics/index_builder.hpp"

namespace fm_core::graphics {
namespace {

using test_support::GraphicsFolder;

// The bytes of the image the lookup opens: its announced length of them, read through the
// descriptor it gives.
std::optional<std::string> read_image(const GraphicsIndex& index, ImageKind kind, std::uint64_t id,
                                      const BeforeOpen& before_open = {}) {
  auto image = open_indexed_image(index, kind, id, before_open);
  if (!image) return std::nullopt;
  std::string bytes(image->stamp.size, '\0');
  const ssize_t got = ::pread(image->file.get(), bytes.data(), bytes.size(), 0);
  if (got != static_cast<ssize_t>(bytes.size())) return "short read";
  return bytes;
}

TEST(ImageLookup, TheFirstPackWithAUsableFileAnswers) {
  GraphicsFolder g("lookup");
  GraphicsFolder::write(g.outside() / "9.png", GraphicsFolder::png("outside"));
  // id 1: missing in a, traversal in b, link out of the root in c, answered by d.
  g.file("a/faces/config.xml",
         GraphicsFolder::record("gone", "graphics/pictures/person/1/portrait"));
  g.file("b/faces/config.xml",
         GraphicsFolder::record("../../../outside/9", "graphics/pictures/person/1/portrait"));
  g.link("c/faces/1.png", g.outside() / "9.png");
  g.image("d/faces/1.png");
  // id 2: a link to a FIFO in a (no regular file), a link to a folder in b, answered by c through
  // a link that stays inside the root.
  g.fifo("a/fifo");
  g.link("a/more faces/2.png", g.root() / "a/fifo");
  g.link("b/more faces/2.png", g.root() / "b");
  g.link("c/faces/2.png", g.root() / "d/faces/1.png");
  // id 3: not a PNG in a ends the search, though b has a good one.
  g.file("a/logos/3.png", std::string("\xFF\xD8\xFF\xE0 jpeg", 9));
  g.image("b/logos/3.png");
  // id 4: exactly the signature is a PNG; a file shorter than it is not.
  g.file("a/logos/4.png", GraphicsFolder::png(""));
  g.file("a/logos/5.png", std::string("\x89PNG\r\n\x1a", 7));
  // id 6: a file over the limit is answered by nobody.
  g.file("a/logos/6.png", GraphicsFolder::png(""));
  ASSERT_EQ(::truncate((g.root() / "a/logos/6.png").c_str(), kMaxImageBytes + 1), 0);
  g.image("b/logos/6.png");

  const GraphicsIndex index = index_graphics_folder(g.root(), {});
  EXPECT_EQ(read_image(index, ImageKind::face, 1), GraphicsFolder::png("d/faces/1.png"));
  EXPECT_EQ(read_image(index, ImageKind::face, 2), GraphicsFolder::png("d/faces/1.png"));
  EXPECT_EQ(read_image(index, ImageKind::logo, 3), std::nullopt);
  EXPECT_EQ(read_image(index, ImageKind::logo, 4), GraphicsFolder::png(""));
  EXPECT_EQ(read_image(index, ImageKind::logo, 5), std::nullopt);
  EXPECT_EQ(read_image(index, ImageKind::logo, 6), std::nullopt);
  EXPECT_EQ(read_image(index, ImageKind::face, 3), std::nullopt);  // no entry
  EXPECT_EQ(read_image(index, ImageKind::logo, 1), std::nullopt);  // other kind

  // An index without a root serves nothing; nor does the empty one.
  GraphicsIndex rootless = index_graphics_folder(g.root(), {});
  rootless.root.reset();
  EXPECT_EQ(read_image(rootless, ImageKind::face, 1), std::nullopt);
  EXPECT_EQ(read_image(GraphicsIndex{}, ImageKind::face, 1), std::nullopt);
}

// The lookup hands on the file it judged, open, with the length it had then: a new file renamed
// over the path afterwards changes neither the bytes nor the length, and bytes appended later lie
// past the length.
TEST(ImageLookup, TheOpenImageIsTheFileJudgedAtItsLengthThen) {
  GraphicsFolder g("opened");
  const auto path = g.image("a/faces/1.png");
  const GraphicsIndex index = index_graphics_folder(g.root(), {});
  auto image = open_indexed_image(index, ImageKind::face, 1);
  ASSERT_TRUE(image.has_value());
  const std::string judged = GraphicsFolder::png("a/faces/1.png");
  EXPECT_EQ(image->stamp.size, judged.size());
  std::ofstream(path, std::ios::binary | std::ios::app) << "appended";
  GraphicsFolder::write(g.root() / "new.png", GraphicsFolder::png("a new file, longer than it"));
  std::filesystem::rename(g.root() / "new.png", path);

  std::string bytes(image->stamp.size + 64, '\0');
  const ssize_t got = ::pread(image->file.get(), bytes.data(), bytes.size(), 0);
  ASSERT_GE(got, static_cast<ssize_t>(image->stamp.size));
  EXPECT_EQ(bytes.substr(0, image->stamp.size), judged);
  EXPECT_EQ(read_image(index, ImageKind::face, 1),
            GraphicsFolder::png("a new file, longer than it"));
}

TEST(ImageLookup, TheRootIsComparedByWholeParts) {
  // A sibling "graphics-other" shares the root's text as a prefix but is outside it.
  GraphicsFolder g("prefix");
  const auto sibling = g.root().parent_path() / (g.root().filename().string() + "-other");
  GraphicsFolder::write(sibling / "7.png", GraphicsFolder::png("sibling"));
  g.file("a/faces/config.xml",
         GraphicsFolder::record("../../../" + sibling.filename().string() + "/7",
                                "graphics/pictures/person/7/portrait"));
  const GraphicsIndex index = index_graphics_folder(g.root(), {});
  ASSERT_EQ(index.packs.at(0).faces.size(), 1u);
  EXPECT_EQ(read_image(index, ImageKind::face, 7), std::nullopt);
}

// A thread blocked opening a FIFO for writing: the open returns once someone opens the FIFO for
// reading, even if that reader closed it again at once.
class BlockedFifoWriter {
 public:
  explicit BlockedFifoWriter(const std::filesystem::path& fifo) {
    struct sigaction interrupt {};
    interrupt.sa_handler = [](int) {};  // no SA_RESTART: a blocked open ends with EINTR
    ::sigaction(SIGUSR2, &interrupt, nullptr);
    thread_ = std::thread([this, fifo] {
      tid_ = ::gettid();
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      opened_ = fd >= 0;
      if (fd >= 0) ::close(fd);
      done_ = true;
    });
  }
  ~BlockedFifoWriter() {
    if (thread_.joinable()) released();
  }

  // Whether the thread is waiting inside its open now.
  bool blocked() const {
    if (tid_ == 0) return false;
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid_) + "/syscall");
    long number = -1;
    return syscall >> number && number == SYS_openat;
  }
  bool wait_until_blocked() const {
    for (int i = 0; i < 10'000'000 && !blocked(); ++i) std::this_thread::yield();
    return blocked();
  }
  // Interrupts the wait: the open fails unless a reader opened the FIFO meanwhile. Ends the
  // thread and answers whether the writer was released.
  bool released() {
    while (!done_) {
      ::pthread_kill(thread_.native_handle(), SIGUSR2);
      std::this_thread::yield();
    }
    thread_.join();
    return opened_;
  }

 private:
  std::thread thread_;
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> opened_{false};
  std::atomic<bool> done_{false};
};

TEST(ImageLookup, AnOutsideFifoIsNeverOpenedAndInsideLinksAreServed) {
  GraphicsFolder g("fifo");
  std::filesystem::create_directories(g.outside());
  const auto fifo = g.outside() / "watchdog";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Face 1: pack a links to the FIFO outside; b links to a file of d by an absolute path, c by a
  // relative one.
  g.link("a/faces/1.png", fifo);
  g.image("d/faces/1.png");
  g.link("b/faces/1.png", g.root() / "d/faces/1.png");
  g.link("c/logos/1.png", "../../d/faces/1.png");
  const GraphicsIndex index = index_graphics_folder(g.root(), {});

  BlockedFifoWriter writer(fifo);
  ASSERT_TRUE(writer.wait_until_blocked());
  EXPECT_EQ(read_image(index, ImageKind::face, 1), GraphicsFolder::png("d/faces/1.png"));
  EXPECT_EQ(read_image(index, ImageKind::logo, 1), GraphicsFolder::png("d/faces/1.png"));
  EXPECT_FALSE(writer.released());
  // Nor does a reader hold it now.
  EXPECT_EQ(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), -1);
  EXPECT_EQ(errno, ENXIO);
}

// Pack a holds face 1 inside the root; "outside" holds a file of the same relative name. Pack b
// answers face 1 from inside.
struct SwappedPack {
  GraphicsFolder g{"swap"};
  std::filesystem::path pack = g.root() / "a";
  std::filesystem::path other = g.root().parent_path() / "a-other";  // swapped with `pack`
  SwappedPack() {
    g.image("a/faces/1.png");
    g.image("b/faces/1.png");
    GraphicsFolder::write(g.outside() / "faces/1.png", GraphicsFolder::png("outside"));
    std::filesystem::create_symlink(g.outside(), other);
  }
  // Exchanges the pack folder and the link to outside in one step.
  bool swap() const {
    return ::renameat2(AT_FDCWD, pack.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0;
  }
};

TEST(ImageLookup, AFolderSwappedForALinkBeforeTheOpenIsNotFollowedOutside) {
  SwappedPack s;
  const GraphicsIndex index = index_graphics_folder(s.g.root(), {});
  ASSERT_EQ(index.packs.size(), 2u);
  int calls = 0;
  const auto swap_first = [&](const std::filesystem::path&) {
    if (calls++ == 0) {
      ASSERT_TRUE(s.swap());
    }
  };
  EXPECT_EQ(read_image(index, ImageKind::face, 1, swap_first),
            GraphicsFolder::png("b/faces/1.png"));
  EXPECT_EQ(calls, 2);
  ASSERT_TRUE(s.swap());  // back: pack a answers again
  EXPECT_EQ(read_image(index, ImageKind::face, 1), GraphicsFolder::png("a/faces/1.png"));
}

TEST(ImageLookup, RacingSwapsNeverServeTheOutsideFile) {
  SwappedPack s;
  const GraphicsIndex index = index_graphics_folder(s.g.root(), {});
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (int i = 0; i < 4000; ++i) s.swap();
    done = true;
  });
  int outside = 0, inside = 0;
  while (!done) {
    const auto bytes = read_image(index, ImageKind::face, 1);
    if (bytes == GraphicsFolder::png("outside")) ++outside;
    if (bytes == GraphicsFolder::png("a/faces/1.png") || bytes == GraphicsFolder::png("b/faces/1.png"))
      ++inside;
  }
  swapper.join();
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 0);
}

}  // namespace
}  // namespace fm_core::graphics
