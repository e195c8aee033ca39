// http_client.hpp — a small blocking HTTP/1.1 client for tests that talk to the headless host on
// 127.0.0.1: one request per call on a fresh connection, or several on one kept-alive
// connection, or raw bytes for malformed or unfinished input. Answers are read by Content-Length.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fm_core/common/lib.hpp"

namespace test_support {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;
  HttpHeaders headers;
  std::string body;
  // The first value of a header (case-insensitive), or "".
  std::string header(const std::string& name) const;
};

// One open connection to 127.0.0.1:port.
class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Sends one request (Host and Content-Length are added) and reads its answer.
  fm_core::Result<HttpReply> request(const std::string& method, const std::string& target,
                                     const std::string& body = {},
                                     const HttpHeaders& headers = {});
  // Sends bytes as they are and reads one answer.
  fm_core::Result<HttpReply> raw(const std::string& bytes);
  // Sends bytes as they are without reading anything.
  fm_core::Status send(const std::string& bytes);
  // Reads one answer (of a request sent before).
  fm_core::Result<HttpReply> read();
  // From now on each answer must come whole within `limit`, else reading it fails. Without it a
  // read waits as long as the server keeps the connection open.
  void set_patience(std::chrono::milliseconds limit);
  // Reads and discards whatever comes until the server closes the connection; true when it did
  // within `limit`, false when it was still open then.
  bool closed_by_server(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A socket connected to 127.0.0.1:port with a receive buffer of `receive_buffer` bytes, for a
// client that takes its answers slowly or never, so that what it leaves unread stays with the
// server; invalid when it cannot connect.
fm_core::UniqueFd connect_small_receiver(std::uint16_t port, int receive_buffer);

// One request on a fresh connection.
fm_core::Result<HttpReply> http_request(std::uint16_t port, const std::string& method,
                                        const std::string& target, const std::string& body = {},
                                        const HttpHeaders& headers = {});

}  // namespace test_support
