// image_streaming_test.cpp — image answers of build/tallowick-host sent from the open file, as
// clients that read slowly meet them: a wave of clients that each take a byte now and then holds
// the host's memory to a piece per connection while the page and calls are still answered; a
// file renamed over, grown or shrunk while it is being sent gives the whole old file at its
// announced length, or (shrunk) the end of the connection, never a short or overlong answer; and
// a host started under a small open file limit raises it to fit its connection cap.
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
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/graphics/graphics_folder.hpp"
#include "shell/file_body.hpp"
#include "support/e2e_process.hpp"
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
  // Starts the host and waits until its image index is built.
  void start_host() {
    auto host = Host::start(home_.path());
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

// While its answer is under way, an image's file is renamed over (a new file), grows or shrinks.
// The answer comes from the file that was opened, at the length its head announced: the old
// bytes whole, the grown file's first bytes only (the connection then serves the next request),
// and for the shrunk one the connection ends short of the length rather than the answer.
TEST_F(ImageStreaming, AFileChangedWhileSentIsSentAsAnnouncedOrNotAtAll) {
  // Larger than what the system's socket buffers take in before the client reads (a few MiB at
  // most), so the host is still reading the file when it changes.
  constexpr std::size_t kChangedBytes = 12 * 1024 * 1024;
  const std::string replaced = png_of(kChangedBytes, 'r');
  const std::string grown = png_of(kChangedBytes, 'g');
  const std::string shrunk = png_of(kChangedBytes, 's');
  const std::string newer = png_of(kChangedBytes / 2, 'n');
  write_face(1, replaced);
  write_face(2, grown);
  write_face(3, shrunk);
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

  SlowClient growing(port());
  begin(growing, 2);
  std::ofstream(face_path(2), std::ios::binary | std::ios::app) << std::string(kPiece * 3, 'x');
  growing.take_rest();
  EXPECT_TRUE(growing.body() == grown) << "the grown file's answer is not its first bytes";
  // Nothing past the announced length came: the next answer's head follows at once.
  growing.next();
  ASSERT_TRUE(growing.get(port(), "/"));
  ASSERT_TRUE(growing.read_head());
  EXPECT_EQ(growing.status(), 200);

  SlowClient shrinking(port());
  begin(shrinking, 3);
  fs::resize_file(face_path(3), kChangedBytes / 4);
  EXPECT_TRUE(shrinking.ended_within(kPatience));
  EXPECT_LT(shrinking.body().size(), kChangedBytes);
  EXPECT_EQ(shrinking.body(), shrunk.substr(0, shrinking.body().size()));
}

// Each connection may hold a socket and an image file: a host started with the usual soft limit
// of 1024 open files raises it to fit 512 connections with their files.
TEST_F(ImageStreaming, TheOpenFileLimitFitsTheConnectionCap) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 2 * 512 + 256)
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
  EXPECT_GE(std::stoull(soft), 2u * 512 + 256) << soft;
}

}  // namespace
