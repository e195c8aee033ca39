// bench_http.hpp — one kept-alive HTTP/1.1 connection to the headless host on 127.0.0.1 for the
// benchmarks: a request gives the answer's status (0 on a transport failure) and its body size;
// the body is read and dropped.
#pragma once

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <cstdint>
#include <string>

namespace bench {

class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port) : port_(port) {
    asio::error_code ec;
    socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  }

  int request(const std::string& method, const std::string& target, const std::string& body = {},
              std::size_t* body_size = nullptr) {
    const std::string request =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    asio::error_code ec;
    asio::write(socket_, asio::buffer(request), ec);
    if (ec) return 0;
    const std::size_t head = asio::read_until(socket_, input_, "\r\n\r\n", ec);
    if (ec) return 0;
    const std::string text(static_cast<const char*>(input_.data().data()), head);
    input_.consume(head);
    const auto at = text.find("Content-Length: ");
    const std::size_t length = at == std::string::npos ? 0 : std::stoull(text.substr(at + 16));
    if (input_.size() < length)
      asio::read(socket_, input_, asio::transfer_exactly(length - input_.size()), ec);
    input_.consume(length);
    if (body_size != nullptr) *body_size = length;
    return ec ? 0 : std::stoi(text.substr(9, 3));
  }

 private:
  std::uint16_t port_;
  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
  asio::streambuf input_;
};

}  // namespace bench
