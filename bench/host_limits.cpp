// host_limits.cpp — figures for the headless host under clients that do not play fair, measured
// from outside on build/tallowick-host (or on the host program given as the first argument, to
// set two builds side by side):
//   1. memory: the host's resident memory idle, and its peak while 16 connections each declare a
//      64 MiB body on "GET /" and send it as fast as the host takes it, with the bytes it took;
//   2. a command call's latency (median and max over 20 calls, each on a fresh connection) with
//      no other client, then while 15,000 connections hold half-sent request heads, with the
//      number of those the host closed meanwhile;
//   3. a wave of clients that never read: 600 connections each send 16 pipelined GETs of the
//      largest page file, without the token, and never read an answer. Every half second for
//      15 s a new connection asks for "GET /" and another makes a call with the token; each
//      sample prints when it started, and how long each answer took or how it failed.
//   4. a wave of slow image readers, on a fresh host whose graphics folder holds 48 face images
//      of 8 MiB: 560 connections each ask for one (spread over the 48) without the token and
//      then take 1 byte every 0.9 s. The host's resident memory idle and at its peak over 20 s,
//      and "GET /" and a call sampled as in 3.
// Prints one line per figure; asserts nothing. With "images" after the host program, runs 4 only.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_clock.hpp"
#include "bench_host_process.hpp"
#include "shell/embedded_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace shell_files = app_lib::shell;

constexpr int kBodyConnections = 16;
constexpr std::size_t kDeclaredBody = 64ull * 1024 * 1024;
constexpr int kHalfOpen = 15'000;
constexpr int kCalls = 20;
constexpr int kWaveClients = 600;
constexpr int kWaveRequests = 16;
constexpr auto kWaveSampling = std::chrono::seconds(15);
constexpr auto kSampleEvery = std::chrono::milliseconds(500);
constexpr int kSamplePatienceSeconds = 10;
constexpr double kSettleMs = 5000;   // the figures that count start this far into the wave
constexpr double kTargetMs = 3000;   // each of those answered within this
constexpr int kImageClients = 560;
constexpr int kImageFiles = 48;
constexpr std::size_t kImageBytes = 8ull * 1024 * 1024;
constexpr auto kImageSampling = std::chrono::seconds(20);
constexpr auto kTakeEvery = std::chrono::milliseconds(900);

// A connection to the host; with `patience_s`, connecting, sending and each receive give up
// after that many seconds.
int connect_to(std::uint16_t port, int patience_s = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (patience_s > 0) {
    const timeval patience{patience_s, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One connection declaring a 64 MiB body on "GET /" and sending it until the host stops taking
// it; the bytes of body the host took.
std::size_t push_declared_body(std::uint16_t port) {
  const int fd = connect_to(port);
  if (fd < 0) return 0;
  const timeval patience{2, 0};  // a host that stopped reading ends the push
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Length: " + std::to_string(kDeclaredBody) + "\r\n\r\n";
  std::size_t sent = 0;
  if (send_all(fd, head.data(), head.size())) {
    const std::string piece(256 * 1024, 'x');
    while (sent < kDeclaredBody && send_all(fd, piece.data(), piece.size())) sent += piece.size();
  }
  ::close(fd);
  return sent;
}

// One request on a fresh connection that is read to its end; its round trip in milliseconds
// when the answer starts with `expected`, else -1 (refused, closed, another answer) or -2 (no
// answer within `patience_s` seconds).
double timed_exchange(std::uint16_t port, const std::string& request, const std::string& expected,
                      int patience_s = 0) {
  const auto start = bench::Clock::now();
  const int fd = connect_to(port, patience_s);
  if (fd < 0) return errno == EINPROGRESS || errno == EAGAIN ? -2 : -1;
  bool timed_out = false;
  std::string answer;
  if (send_all(fd, request.data(), request.size())) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, n);
    timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  ::close(fd);
  if (answer.rfind(expected, 0) != 0) return timed_out ? -2 : -1;
  return bench::ms_since(start);
}

std::string call_request(std::uint16_t port, const std::string& token) {
  return "POST /__invoke/no_such HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nX-Tallowick-Token: " + token +
         "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
}

// One command call on a fresh connection; its round trip in milliseconds, or -1 on failure.
double timed_call(std::uint16_t port, const std::string& token) {
  // "Command no_such not found"
  return timed_exchange(port, call_request(port, token), "HTTP/1.1 400");
}

void report_calls(const char* what, std::uint16_t port, const std::string& token) {
  std::vector<double> ms;
  int failed = 0;
  for (int i = 0; i < kCalls; ++i) {
    const double t = timed_call(port, token);
    if (t < 0)
      ++failed;
    else
      ms.push_back(t);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-52s median %7.2f ms  max %7.2f ms  failed %d of %d\n", what,
              ms.empty() ? 0.0 : ms[ms.size() / 2], ms.empty() ? 0.0 : ms.back(), failed, kCalls);
}

// Whether the host has closed `fd` (end of stream or reset), without waiting.
bool closed_by_host(int fd) {
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}


// The path of the largest embedded page file: the dearest to decode per request.
std::string largest_page_file() {
  const shell_files::EmbeddedFile* largest = nullptr;
  for (const auto& file : shell_files::embedded_files())
    if (largest == nullptr || file.size > largest->size) largest = &file;
  return largest == nullptr ? "/" : std::string(largest->path);
}

struct Sample {
  double at_ms = 0;    // since the wave started
  double page_ms = 0;  // "GET /": round trip, -1 refused or closed, -2 no answer in time
  double call_ms = 0;  // the call with the token, the same way
};

std::string outcome(double ms) {
  if (ms == -2) return "no answer in " + std::to_string(kSamplePatienceSeconds) + " s";
  if (ms < 0) return "closed unanswered";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f ms", ms);
  return text;
}

// New connections sampled every half second while a wave runs: a "GET /" and a call with the
// token on fresh connections, each answer's time or how it failed.
class AnswerSampler {
 public:
  AnswerSampler(const bench::HostProcess& host, std::chrono::seconds duration)
      : page_("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) +
              "\r\nConnection: close\r\n\r\n"),
        call_(call_request(host.port, host.token)), start_(bench::Clock::now()) {
    sampling_ = std::thread([this, port = host.port, duration] {
      for (auto at = start_; at - start_ < duration; at += kSampleEvery) {
        std::this_thread::sleep_until(at);
        samplers_.emplace_back([this, port, at] {
          Sample sample{std::chrono::duration<double, std::milli>(at - start_).count(), 0, 0};
          sample.page_ms = timed_exchange(port, page_, "HTTP/1.1 200", kSamplePatienceSeconds);
          sample.call_ms = timed_exchange(port, call_, "HTTP/1.1 400", kSamplePatienceSeconds);
          std::lock_guard lock(mutex_);
          samples_.push_back(sample);
        });
      }
    });
  }
  bench::Clock::time_point start() const { return start_; }

  // Waits for the last sample, then prints every sample and how many from 5 s on were both
  // answered within 3 s.
  void wait_and_report() {
    sampling_.join();
    for (auto& t : samplers_) t.join();
    std::sort(samples_.begin(), samples_.end(),
              [](const Sample& a, const Sample& b) { return a.at_ms < b.at_ms; });
    int counted = 0;
    int within = 0;
    bool failed = false;
    double slowest = 0;
    for (const auto& s : samples_) {
      std::printf("  sample at %5.1f s: GET / %-22s call %s\n", s.at_ms / 1000,
                  outcome(s.page_ms).c_str(), outcome(s.call_ms).c_str());
      if (s.at_ms < kSettleMs) continue;
      ++counted;
      if (s.page_ms < 0 || s.call_ms < 0) {
        failed = true;
        continue;
      }
      slowest = std::max({slowest, s.page_ms, s.call_ms});
      if (std::max(s.page_ms, s.call_ms) <= kTargetMs) ++within;
    }
    std::printf("%-52s %8d of %d  (slowest answer %s)\n",
                "samples from 5 s on, both answered within 3 s", within, counted,
                failed ? "none: a sample failed" : outcome(slowest).c_str());
  }

 private:
  const std::string page_;
  const std::string call_;
  const bench::Clock::time_point start_;
  std::vector<Sample> samples_;
  std::mutex mutex_;
  std::vector<std::thread> samplers_;
  std::thread sampling_;
};

// 3. Clients that never read, with new connections sampled through them.
void run_wave(const bench::HostProcess& host) {
  const std::string path = largest_page_file();
  const std::string get = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(host.port) + "\r\n\r\n";
  std::string pipelined;
  for (int i = 0; i < kWaveRequests; ++i) pipelined += get;

  std::vector<int> wave;
  wave.reserve(kWaveClients);
  const double cpu_before = bench::cpu_seconds(host.pid);
  AnswerSampler sampler(host, kWaveSampling);
  for (int i = 0; i < kWaveClients; ++i) {
    const int fd = connect_to(host.port, kSamplePatienceSeconds);
    if (fd < 0) continue;
    wave.push_back(fd);
    send_all(fd, pipelined.data(), pipelined.size());
  }
  std::printf("%-52s %8zu in %.0f ms  (%d GETs each of %s)\n", "wave connections opened",
              wave.size(), bench::ms_since(sampler.start()), kWaveRequests, path.c_str());
  sampler.wait_and_report();
  std::printf("%-52s %8.2f s  in %.1f s\n", "host CPU time during the wave",
              bench::cpu_seconds(host.pid) - cpu_before, bench::ms_since(sampler.start()) / 1000);
  for (const int fd : wave) ::close(fd);
}

// The graphics folder of a host started with `home`: one pack of `kImageFiles` face images of
// `kImageBytes` each, ids 1 to 48, each file's bytes its own.
void write_face_images(const fs::path& home) {
  const fs::path faces = home / "profile" / "Documents" / "Sports Interactive" /
                         "Football Manager 27" / "graphics" / "pack" / "faces";
  fs::create_directories(faces);
  std::string bytes(kImageBytes, '\0');
  std::memcpy(bytes.data(), "\x89PNG\r\n\x1a\n", 8);
  for (int id = 1; id <= kImageFiles; ++id) {
    std::fill(bytes.begin() + 8, bytes.end(), static_cast<char>(id));
    std::ofstream(faces / (std::to_string(id) + ".png"), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

// 4. Slow image readers on a fresh host: its memory, and new connections sampled through them.
void run_image_wave(const fs::path& home, const fs::path& program) {
  write_face_images(home);
  const bench::HostProcess host = bench::start_host(home, program);
  if (host.port == 0) {
    std::printf("cannot start %s for the image wave\n", program.c_str());
    return bench::stop_host(host);
  }
  const std::string first = "GET /ruzod/face/1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                            std::to_string(host.port) + "\r\nConnection: close\r\n\r\n";
  const auto index_start = bench::Clock::now();
  while (timed_exchange(host.port, first, "HTTP/1.1 200", kSamplePatienceSeconds) < 0 &&
         bench::ms_since(index_start) < 60'000)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::uint64_t idle_kib = bench::status_kib(host.pid, "VmRSS");
  std::printf("%-52s %8.1f MiB\n", "resident memory, idle before the image wave",
              idle_kib / 1024.0);

  std::atomic<bool> running{true};
  std::uint64_t peak_kib = 0;
  double peak_at_ms = 0;
  AnswerSampler sampler(host, kImageSampling);
  std::thread memory([&] {
    while (running) {
      const std::uint64_t now = bench::status_kib(host.pid, "VmRSS");
      if (now > peak_kib) {
        peak_kib = now;
        peak_at_ms = bench::ms_since(sampler.start());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::vector<int> wave;
  wave.reserve(kImageClients);
  for (int i = 0; i < kImageClients; ++i) {
    const int fd = connect_to(host.port, kSamplePatienceSeconds);
    if (fd < 0) continue;
    wave.push_back(fd);
    const std::string get = "GET /ruzod/face/" + std::to_string(1 + i % kImageFiles) +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) +
                            "\r\n\r\n";
    send_all(fd, get.data(), get.size());
  }
  std::printf("%-52s %8zu in %.0f ms  (%d files of %zu MiB)\n", "image wave connections opened",
              wave.size(), bench::ms_since(sampler.start()), kImageFiles, kImageBytes >> 20);
  std::size_t taken = 0;
  std::thread trickle([&] {
    for (auto at = bench::Clock::now(); running; at += kTakeEvery) {
      std::this_thread::sleep_until(at);
      for (const int fd : wave) {
        char byte = 0;
        if (::recv(fd, &byte, 1, MSG_DONTWAIT) == 1) ++taken;
      }
    }
  });
  sampler.wait_and_report();
  running = false;
  memory.join();
  trickle.join();
  std::printf("%-52s %8.1f MiB  at %.1f s  (%.1f MiB above idle)\n",
              "resident memory, peak during the image wave", peak_kib / 1024.0, peak_at_ms / 1000,
              (static_cast<double>(peak_kib) - static_cast<double>(idle_kib)) / 1024.0);
  std::printf("%-52s %8zu bytes\n", "bytes the image clients took", taken);
  for (const int fd : wave) ::close(fd);
  bench::stop_host(host);
}

}  // namespace

int main(int argc, char** argv) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);

  std::string pattern = (fs::temp_directory_path() / "bench-host-limits.XXXXXX").string();
  const fs::path home = ::mkdtemp(pattern.data());
  const fs::path program = argc > 1 ? fs::path(argv[1]) : bench::default_host_program();
  if (argc > 2 && std::string(argv[2]) == "images") {
    std::printf("host: %s\n", program.c_str());
    run_image_wave(home, program);
    fs::remove_all(home);
    return 0;
  }
  const bench::HostProcess host = bench::start_host(home, program);
  if (host.port == 0 || host.token.empty()) {
    std::printf("cannot start %s\n", program.c_str());
    bench::stop_host(host);
    fs::remove_all(home);
    return 1;
  }
  std::printf("host: %s\n", program.c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // set-up step done
  std::printf("%-52s %8.1f MiB\n", "resident memory, idle",
              bench::status_kib(host.pid, "VmRSS") / 1024.0);

  // 1. Bodies nobody asked for.
  std::atomic<bool> pushing{true};
  std::uint64_t peak_kib = 0;
  std::thread sampler([&] {
    while (pushing) {
      peak_kib = std::max(peak_kib, bench::status_kib(host.pid, "VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::size_t> taken(kBodyConnections);
  std::vector<std::thread> pushers;
  const auto start = bench::Clock::now();
  for (int i = 0; i < kBodyConnections; ++i)
    pushers.emplace_back([&, i] { taken[i] = push_declared_body(host.port); });
  for (auto& t : pushers) t.join();
  const double push_ms = bench::ms_since(start);
  pushing = false;
  sampler.join();
  std::size_t total = 0;
  for (const auto n : taken) total += n;
  std::printf("%-52s %8.1f MiB  (VmHWM %.1f MiB)\n",
              "resident memory, peak with 16 x 64 MiB GET bodies", peak_kib / 1024.0,
              bench::status_kib(host.pid, "VmHWM") / 1024.0);
  std::printf("%-52s %8.1f MiB  in %.0f ms\n", "body bytes the host took, all 16",
              total / 1048576.0, push_ms);

  // 2. A call while heads are held half-sent.
  report_calls("call latency, no other client", host.port, host.token);
  const std::string half_head = "GET / HTTP/1.1\r\nHost: 127.0.0.1";
  std::vector<int> held;
  held.reserve(kHalfOpen);
  const auto open_start = bench::Clock::now();
  for (int i = 0; i < kHalfOpen; ++i) {
    const int fd = connect_to(host.port);
    if (fd < 0) break;
    held.push_back(fd);
    send_all(fd, half_head.data(), half_head.size());
  }
  std::printf("%-52s %8zu in %.0f ms\n", "half-sent heads opened", held.size(),
              bench::ms_since(open_start));
  report_calls("call latency, 15,000 half-sent heads held", host.port, host.token);
  const auto closed = std::count_if(held.begin(), held.end(), closed_by_host);
  std::printf("%-52s %8ld of %zu  (host's open files: %zu)\n", "half-sent heads the host closed",
              static_cast<long>(closed), held.size(),
              static_cast<std::size_t>(std::distance(
                  fs::directory_iterator("/proc/" + std::to_string(host.pid) + "/fd"),
                  fs::directory_iterator())));
  for (const int fd : held) ::close(fd);

  run_wave(host);
  bench::stop_host(host);

  run_image_wave(home, program);
  fs::remove_all(home);
  return 0;
}
