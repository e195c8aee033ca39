// update_fixtures.hpp — what the updater's tests build for themselves: minisign key pairs and
// signatures made with libsodium, update packages (tar.gz) made with libarchive, and a local
// HTTPS server on 127.0.0.1 whose certificate comes from a test authority generated at run time
// (no private key is ever stored in the repository). The server answers GET requests from a
// table of routes that a test can change while it runs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// A minisign key pair in the program's forms.
struct MinisignKeys {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};  // libsodium's form: seed and public key

  static MinisignKeys generate();
  // The two-line public key file, and its base64 form (the configured 152-character text).
  std::string public_key_file() const;
  std::string configured_key() const;
  // A ".minisig" file for `message`: prehashed ("ED") or legacy ("Ed").
  std::string sign(const std::string& message, const std::string& trusted_comment,
                   bool prehashed = true) const;
};

std::string base64(const std::string& bytes);

// The trusted comment `minisign -S -m tallowick-<version>.tar.gz` writes, which binds a
// signature to that release: "timestamp:<n>\tfile:tallowick-<version>.tar.gz\thashed".
std::string release_comment(const std::string& version);

struct PackageFile {
  std::string path;
  std::string content;
  unsigned mode = 0644;
};
// Writes a gzip-compressed tar of `files` to `archive`.
void write_package(const std::filesystem::path& archive, const std::vector<PackageFile>& files);

std::string read_file(const std::filesystem::path& path);

struct Route {
  int status = 200;
  std::string body;
  bool send_length = true;  // without it the body ends with the connection
};

// HTTPS on 127.0.0.1, one connection at a time, on its own thread; stopped by the destructor.
// `ca_file` is the PEM of the authority that signed the server's certificate (for 127.0.0.1 and
// localhost), written into `folder`.
class LocalHttpsServer {
 public:
  explicit LocalHttpsServer(const std::filesystem::path& folder);
  ~LocalHttpsServer();
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;  // "https://127.0.0.1:PORT" + path
  const std::filesystem::path& ca_file() const { return ca_file_; }
  void set_route(const std::string& path, Route route);
  int requests(const std::string& path) const;  // GETs of `path` answered so far

 private:
  void serve();
  void handle(int fd);

  std::filesystem::path ca_file_;
  void* ssl_ctx_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> counts_;
  std::thread thread_;
};

// A free TCP port on 127.0.0.1 with nothing listening on it (bound, read and closed).
std::uint16_t closed_port();

}  // namespace test_support
