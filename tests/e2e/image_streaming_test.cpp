// image_streaming_test.cpp — image answers of build/tallowick-host sent from the open file, as
// clients that read slowly meet them: a wave of clients that each take a byte now and then holds
// the host's memory to a piece per connection while the page and calls are still answered; a
// file renamed over while it is being sent gives the whole old file at its announced length, and
// a file changed in place (grown, shrunk, overwritten) the end of the connection, never a short,
// overlong or mixed answer; a host started under a small open file limit raises it to fit its
// connection cap; and under a hard limit too small for that cap it serves as many connections
// as fit beside what it holds, or, below a useful few, does not start.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/graphics/graphics_folder.hpp"
#include "shell/file_body.hpp"
#include "support/e2e_process.hpp"
#include "support/file_changes.hpp"
#include "support/http_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::GraphicsFolder;
using test_support::Host;
using test_support::TempFolder;

constexpr std::size_t kPiece = app_lib::shell::FileBody::kMaxPiece;  // the host's largest piece
constexpr std::size_t kWaveImageBytes = 4 * 1024 * 1024;
// Far above what a loaded machine needs: only a host that never answers runs these out.
constexpr auto kPatience = 30s;

// A PNG file of `size` bytes whose bytes depend on `seed`, so a test can tell files apart.
std::string png_of(std::size_t size, char seed) {
  std::string bytes = GraphicsFolder::png("");
  const std::size_t signature = bytes.size();
  bytes.resize(size);
  for (std::size_t i = signature; i < size; ++i)
    bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7 + i / 251));
  return bytes;
}

// The host's resident memory in KiB, 0 when unreadable.
std::size_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

// A client on a raw socket with a small receive buffer, so that what it has not taken stays
// with the host: it sends a request, reads the answer's head, and then takes the body as the
// test decides.
class SlowClient {
 public:
  explicit SlowClient(std::uint16_t port)
      : fd_(test_support::connect_small_receiver(port, 8192)) {}

  bool get(std::uint16_t port, const std::string& target) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) + "\r\n\r\n";
    return fd_.valid() && ::send(fd_.get(), request.data(), request.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(request.size());
  }
  // Reads up to the end of the head and notes its status and announced length; false when the
  // head did not come. Bytes of body read with it are kept as the first taken.
  bool read_head() {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!take(4096, kPatience)) return false;
      head += body_;
      body_.clear();
    }
    const auto end = head.find("\r\n\r\n") + 4;
    body_ = head.substr(end);
    head.resize(end);
    status_ = head.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(head.substr(9, 3)) : 0;
    const auto at = head.find("Content-Length: ");
    length_ = at == std::string::npos ? 0 : std::stoull(head.substr(at + 16));
    return true;
  }
  // Takes at most `n` bytes as soon as any come within `limit`; false when none came (the
  // connection ended, or nothing in time).
  bool take(std::size_t n, std::chrono::milliseconds limit) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t got = ::recv(fd_.get(), buffer, std::min(n, sizeof buffer), 0);
    if (got <= 0) {
      ended_ = true;
      return false;
    }
    body_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  // Takes the rest of the announced body, or until the connection ends.
  void take_rest() {
    while (body_.size() < length_ && take(length_ - body_.size(), kPatience)) {
    }
  }
  // Whether the host ended the connection within `limit` (bytes coming first are taken).
  bool ended_within(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ended_ && std::chrono::steady_clock::now() < until) take(65536, 100ms);
    return ended_;
  }
  int status() const { return status_; }
  std::size_t length() const { return length_; }
  const std::string& body() const { return body_; }
  // Starts the next answer on the same connection.
  void next() {
    body_.clear();
    status_ = 0;
    length_ = 0;
  }

 private:
  fm_core::UniqueFd fd_;
  bool ended_ = false;
  int status_ = 0;
  std::size_t length_ = 0;
  std::string body_;
};

class ImageStreaming : public ::testing::Test {
 protected:
  fs::path face_path(int id) const {
    return home_.path() / "profile" / "Documents" / "Sports Interactive" / "Football Manager 27" /
           "graphics" / "pack" / "faces" / (std::to_string(id) + ".png");
  }
  void write_face(int id, const std::string& bytes) { GraphicsFolder::write(face_path(id), bytes); }
  // Starts the host (through `launcher`, when given) and waits until its image index is built.
  void start_host(std::vector<std::string> launcher = {}) {
    auto host = Host::start(home_.path(), std::move(launcher));
    ASSERT_TRUE(host.has_value()) << host.error().text();
    host_ = std::move(*host);
    for (int attempt = 0; attempt < 600; ++attempt) {
      auto reply = host_->invoke("graphics_status");
      ASSERT_TRUE(reply.ok()) << reply.body;
      if (reply.value["ready"] == true) return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the image index was never ready";
  }
  std::uint16_t port() const { return host_->port(); }

  TempFolder home_{"image_streaming"};
  std::unique_ptr<Host> host_;
};

// 64 clients each ask for a 4 MiB image (8 distinct files) and then take a byte now and then.
// Each connection holds at most one piece of its image, so the host grows by about 64 pieces,
// not 64 images; and a new connection still gets the page and a call its answer.
TEST_F(ImageStreaming, AWaveOfSlowImageReadersHoldsAPiecePerConnection) {
  constexpr int kClients = 64;
  constexpr int kFiles = 8;
  for (int id = 1; id <= kFiles; ++id)
    write_face(id, png_of(kWaveImageBytes, static_cast<char>(id)));
  start_host();
  // One image fetched whole first, so that what every image answer needs once is in place.
  auto warm = test_support::http_request(port(), "GET", "/ruzod/face/1");
  ASSERT_TRUE(warm.has_value()) << warm.error().text();
  ASSERT_EQ(warm->body.size(), kWaveImageBytes);
  const std::size_t idle_kib = resident_kib(host_->pid());
  ASSERT_GT(idle_kib, 0u);

  std::vector<std::unique_ptr<SlowClient>> wave;
  for (int i = 0; i < kClients; ++i) {
    wave.push_back(std::make_unique<SlowClient>(port()));
    ASSERT_TRUE(wave.back()->get(port(), "/ruzod/face/" + std::to_string(1 + i % kFiles)));
  }
  for (int i = 0; i < kClients; ++i) {
    ASSERT_TRUE(wave[i]->read_head()) << "client " << i;
    ASSERT_EQ(wave[i]->status(), 200) << "client " << i;
    ASSERT_EQ(wave[i]->length(), kWaveImageBytes) << "client " << i;
  }

  // Every answer of the wave is under way. The clients take a byte now and then while the page
  // and a call are asked for, and the host's memory is sampled.
  std::atomic<bool> done{false};
  std::size_t peak_kib = 0;
  std::thread trickle([&] {
    while (!done) {
      for (auto& client : wave) {
        client->take(1, 0ms);
        peak_kib = std::max(peak_kib, resident_kib(host_->pid()));
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  for (int round = 0; round < 3; ++round) {
    auto page = test_support::http_request(port(), "GET", "/");
    ASSERT_TRUE(page.has_value()) << page.error().text();
    EXPECT_EQ(page->status, 200);
    auto call = host_->invoke("graphics_status");
    EXPECT_TRUE(call.ok()) << call.body;
    std::this_thread::sleep_for(300ms);
  }
  done = true;
  trickle.join();

  std::printf("host resident memory: idle %.1f MiB, peak %.1f MiB during the wave\n",
              idle_kib / 1024.0, peak_kib / 1024.0);
  // The bound is a piece per connection; the rest is room for the allocator and the sessions.
  const std::size_t bound_kib = kClients * kPiece / 1024;
  const std::size_t slack_kib = 32 * 1024;
  EXPECT_LE(peak_kib - std::min(peak_kib, idle_kib), bound_kib + slack_kib)
      << "idle " << idle_kib / 1024 << " MiB, peak " << peak_kib / 1024 << " MiB";
}

// While its answer is under way, an image's file is renamed over (a new file), or changed in
// place: grown, shrunk, overwritten with other bytes of its length, or cut and written again (as
// cp does). The answer is the file as it was opened, or it is broken off: the renamed one's old
// bytes whole at the length its head announced (the connection then serves the next request);
// for each change in place the connection ends short of that length, with no byte of the changed
// file.
TEST_F(ImageStreaming, AFileChangedWhileSentIsSentAsAnnouncedOrNotAtAll) {
  // Larger than what the system's socket buffers take in before the client reads (a few MiB at
  // most), so the host is still reading the file when it changes.
  constexpr std::size_t kChangedBytes = 12 * 1024 * 1024;
  const std::string replaced = png_of(kChangedBytes, 'r');
  const std::string newer = png_of(kChangedBytes / 2, 'n');
  const std::string other = png_of(kChangedBytes, 'o');
  write_face(1, replaced);
  constexpr int kChanges = std::size(test_support::kFileChanges);
  for (int i = 0; i < kChanges; ++i)
    write_face(2 + i, png_of(kChangedBytes, static_cast<char>('a' + i)));
  start_host();

  // Each client has its head and a little of the body before the file changes.
  const auto begin = [&](SlowClient& client, int id) {
    ASSERT_TRUE(client.get(port(), "/ruzod/face/" + std::to_string(id)));
    ASSERT_TRUE(client.read_head());
    ASSERT_EQ(client.status(), 200);
    ASSERT_EQ(client.length(), kChangedBytes);
  };

  SlowClient renamed(port());
  begin(renamed, 1);
  const fs::path incoming = face_path(1).parent_path() / "incoming.tmp";
  GraphicsFolder::write(incoming, newer);
  fs::rename(incoming, face_path(1));
  renamed.take_rest();
  EXPECT_EQ(renamed.body().size(), kChangedBytes);
  EXPECT_TRUE(renamed.body() == replaced) << "the renamed file's answer is not the old file";
  // The same connection goes on; a new request finds the new file.
  renamed.next();
  ASSERT_TRUE(renamed.get(port(), "/ruzod/face/1"));
  ASSERT_TRUE(renamed.read_head());
  EXPECT_EQ(renamed.length(), newer.size());
  renamed.take_rest();
  EXPECT_TRUE(renamed.body() == newer);

  for (int i = 0; i < kChanges; ++i) {
    SCOPED_TRACE(test_support::change_name(test_support::kFileChanges[i]));
    const std::string old = png_of(kChangedBytes, static_cast<char>('a' + i));
    SlowClient client(port());
    begin(client, 2 + i);
    // The host fills the system's socket buffers and then waits on the client: the file changes
    // between two of its reads, not during one.
    std::this_thread::sleep_for(500ms);
    test_support::change_file(face_path(2 + i), test_support::kFileChanges[i], other);
    EXPECT_TRUE(client.ended_within(kPatience));
    EXPECT_LT(client.body().size(), kChangedBytes);
    EXPECT_TRUE(client.body() == old.substr(0, client.body().size()))
        << "bytes of the changed file came out";
  }
}

// Each connection may hold a socket and an image file: a host started with the usual soft limit
// of 1024 open files raises it to fit 512 connections with their files, beside the descriptors
// it holds at start (the standard streams and a few more) and 32 for those it opens later.
TEST_F(ImageStreaming, TheOpenFileLimitFitsTheConnectionCap) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  constexpr std::uint64_t kAtLeast = 2 * 512 + 32 + 3;
  constexpr std::uint64_t kAtMost = 2 * 512 + 32 + 64;
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < kAtMost)
    GTEST_SKIP() << "the hard open file limit is " << own.rlim_max;
  rlimit small = own;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);  // the host inherits it
  start_host();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);

  std::ifstream limits("/proc/" + std::to_string(host_->pid()) + "/limits");
  std::string soft;
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    soft = line.substr(std::string("Max open files").size());
    soft = soft.substr(soft.find_first_not_of(' '));
    soft = soft.substr(0, soft.find(' '));
  }
  ASSERT_FALSE(soft.empty());
  EXPECT_GE(std::stoull(soft), kAtLeast) << soft;
  EXPECT_LE(std::stoull(soft), kAtMost) << soft;
}

// The connection cap a host serves with, as it said on its standard error when its open file
// limit lowered it; none when it did not say.
std::optional<std::size_t> lowered_cap(const std::string& said) {
  const std::string key = "serving at most ";
  const auto at = said.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::stoul(said.substr(at + key.size()));
}

// Under a hard open file limit of 256 the host fits its cap to what it holds (a socket and an
// image file per connection beside the descriptors it has at start and a few more): twenty
// clients that asked for a large face and stopped reading leave room, and the page and a call are
// answered at once. Under 64 too few connections would fit, and it refuses to start, naming the
// limit.
TEST_F(ImageStreaming, UnderASmallOpenFileLimitTheHostServesBesideStalledReadersOrRefusesToStart) {
  write_face(1, png_of(kWaveImageBytes, 'w'));
  ASSERT_NO_FATAL_FAILURE(start_host({"/usr/bin/prlimit", "--nofile=256:256"}));
  const auto cap = lowered_cap(host_->stderr_text());
  ASSERT_TRUE(cap.has_value()) << host_->stderr_text();
  EXPECT_GE(*cap, 16u);
  EXPECT_LE(*cap, 110u);  // (256 - 32 - the 3 standard streams at least) / 2

  std::vector<std::unique_ptr<SlowClient>> stalled;
  for (int i = 0; i < 20; ++i) {
    stalled.push_back(std::make_unique<SlowClient>(port()));
    ASSERT_TRUE(stalled.back()->get(port(), "/ruzod/face/1"));
    ASSERT_TRUE(stalled.back()->read_head()) << "client " << i;
    ASSERT_EQ(stalled.back()->status(), 200) << "client " << i;
  }
  const auto asked = std::chrono::steady_clock::now();
  auto page = test_support::http_request(port(), "GET", "/");
  ASSERT_TRUE(page.has_value()) << page.error().text();
  EXPECT_EQ(page->status, 200);
  auto call = host_->invoke("graphics_status");
  EXPECT_TRUE(call.ok()) << call.body;
  // Not a timing target: a host that serves at all answers both well within it.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);

  TempFolder tight("image_streaming_tight");
  auto refused = Host::start(tight.path(), {"/usr/bin/prlimit", "--nofile=64:64"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().text().find("open file limit of 64 leaves room for"),
            std::string::npos)
      << refused.error().text();
}

}  // namespace
