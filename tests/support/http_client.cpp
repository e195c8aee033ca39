// http_client.cpp — the blocking loopback HTTP client of the tests (see http_client.hpp).
#include "support/http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <string_view>

namespace test_support {

namespace {

namespace asio = boost::asio;

// Speaks HTTP/1.1 over one blocking loopback socket per connection. request() builds the text and
// passes it to raw(), which writes it and lets read_reply() parse one answer; send() and read() do
// the two halves separately. Bytes received beyond one answer stay in a shared buffer and begin
// the next, so answers must be read in the order of their requests. A failed connect is remembered
// and reported by the later calls.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::string HttpReply::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (lower(key) == lower(name)) return value;
  return {};
}

// `io` has to be declared before `socket`, which is built on it and must be destroyed first.
struct HttpConnection::Impl {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  asio::streambuf input;
  std::uint16_t port = 0;
  boost::system::error_code connect_error;

  // Empty means no time limit. Each read_reply() turns it into a fresh deadline.
  std::optional<std::chrono::milliseconds> patience;

  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // Reads what the server sent next into `input`, waiting at most until `deadline` when there is
  // one.
  boost::system::error_code read_more(Deadline deadline) {
    // The blocking read below has no timeout of its own, so with a deadline poll first waits until
    // the socket has something to report.
    if (deadline) {
      while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so less than 1 ms left counts as timed out.
        if (left.count() <= 0) return asio::error::timed_out;
        pollfd p{socket.native_handle(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready > 0) break;
        // A signal only interrupts the wait; the loop then recomputes the time left instead of
        // starting the full limit again.
        if (ready < 0 && errno != EINTR) return {errno, boost::system::system_category()};
      }
    }
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(input.prepare(16 * 1024), ec);
    // Only the n bytes that arrived become readable, out of the 16 KiB prepared.
    input.commit(n);
    return ec;
  }

  // The view points into `input` and is valid only until the next read or consume, so it is
  // fetched anew on each use.
  std::string_view buffered() const {
    return {static_cast<const char*>(input.data().data()), input.size()};
  }

  fm_core::Result<HttpReply> read_reply() {
    Deadline deadline;
    // One deadline covers head and body together: with a patience of 500 ms, a head that takes 400
    // ms leaves 100 ms for the body.
    if (patience) deadline = std::chrono::steady_clock::now() + *patience;
    std::size_t head_end = 0;
    while ((head_end = buffered().find("\r\n\r\n")) == std::string_view::npos) {
      if (const auto ec = read_more(deadline)) return fm_core::fail("read failed", ec.message());
    }
    const std::size_t head_size = head_end + 4;
    // Copied out before consume(), which invalidates the buffered bytes.
    std::string head(static_cast<const char*>(input.data().data()), head_size);
    input.consume(head_size);

    HttpReply reply;
    const auto line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    // The prefix "HTTP/1.1 " has 9 characters and the code 3, so 12 is the shortest line from
    // which substr(9, 3) yields a full code.
    if (status_line.rfind("HTTP/1.1 ", 0) != 0 || status_line.size() < 12)
      return fm_core::fail("bad status line", status_line);
    reply.status = std::stoi(status_line.substr(9, 3));
    std::size_t pos = line_end + 2;
    std::size_t length = 0;
    while (pos < head.size()) {
      const auto end = head.find("\r\n", pos);
      const std::string field = head.substr(pos, end - pos);
      pos = end + 2;
      // The blank line that ends the head shows up as an empty field.
      if (field.empty()) break;
      const auto colon = field.find(':');
      std::string name = field.substr(0, colon);
      std::string value = field.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // Without this header `length` stays 0 and the body is left empty.
      if (lower(name) == "content-length") length = std::stoull(value);
      reply.headers.emplace_back(std::move(name), std::move(value));
    }
    // Part of the body may have arrived with the head: with a length of 10 and 4 bytes buffered,
    // only the missing 6 are waited for.
    while (input.size() < length) {
      if (const auto ec = read_more(deadline))
        return fm_core::fail("body read failed", ec.message());
    }
    reply.body.assign(static_cast<const char*>(input.data().data()), length);
    // Takes exactly this body, leaving any bytes of a following answer on the same connection.
    input.consume(length);
    return reply;
  }
};

HttpConnection::HttpConnection(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
  // The error_code overload stores a failure instead of throwing, so constructing a connection to
  // a closed port succeeds.
  impl_->socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, impl_->connect_error);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
HttpConnection::~HttpConnection() = default;

fm_core::Result<HttpReply> HttpConnection::request(const std::string& method,
                                                   const std::string& target,
                                                   const std::string& body,
                                                   const HttpHeaders& headers) {
  std::string out = method + " " + target + " HTTP/1.1\r\n";
  // A Host header from the caller replaces the default one, so a test can send a value of its own.
  bool has_host = false;
  for (const auto& [name, value] : headers) {
    if (lower(name) == "host") has_host = true;
    out += name + ": " + value + "\r\n";
  }
  if (!has_host) out += "Host: 127.0.0.1:" + std::to_string(impl_->port) + "\r\n";
  // A POST with an empty body still announces a length of 0.
  if (!body.empty() || method == "POST")
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return raw(out);
}

fm_core::Result<HttpReply> HttpConnection::raw(const std::string& bytes) {
  if (impl_->connect_error) return fm_core::fail("connect failed", impl_->connect_error.message());
  boost::system::error_code ec;
  // asio::write returns only after all bytes are sent or an error occurs.
  asio::write(impl_->socket, asio::buffer(bytes), ec);
  if (ec) return fm_core::fail("write failed", ec.message());
  return impl_->read_reply();
}

fm_core::Result<HttpReply> HttpConnection::read() {
  if (impl_->connect_error) return fm_core::fail("connect failed", impl_->connect_error.message());
  return impl_->read_reply();
}

// Limits reading answers only; writes are not bounded by it.
void HttpConnection::set_patience(std::chrono::milliseconds limit) { impl_->patience = limit; }

fm_core::Status HttpConnection::send(const std::string& bytes) {
  if (impl_->connect_error) return fm_core::fail("connect failed", impl_->connect_error.message());
  boost::system::error_code ec;
  asio::write(impl_->socket, asio::buffer(bytes), ec);
  if (ec) return fm_core::fail("write failed", ec.message());
  return fm_core::ok();
}

// Reads the socket directly, past the buffer that read_reply() uses, so what it discards cannot be
// read as an answer later. A connection that was never made counts as closed.
bool HttpConnection::closed_by_server(std::chrono::milliseconds limit) {
  if (impl_->connect_error) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char chunk[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{impl_->socket.native_handle(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::recv(p.fd, chunk, sizeof chunk, 0);
    if (n <= 0) return true;  // end of stream or reset
  }
}

fm_core::UniqueFd connect_small_receiver(std::uint16_t port, int receive_buffer) {
  // The receive buffer is set before connecting, because TCP settles its window scaling during the
  // handshake.
  fm_core::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

fm_core::Result<HttpReply> http_request(std::uint16_t port, const std::string& method,
                                        const std::string& target, const std::string& body,
                                        const HttpHeaders& headers) {
  // The connection lives only for this call, so nothing carries over to the next request.
  HttpConnection connection(port);
  return connection.request(method, target, body, headers);
}

}  // namespace test_support
