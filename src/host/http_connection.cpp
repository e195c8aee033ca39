// http_connection.cpp — reading, routing and answering the requests of one client of the
// headless host. Usual case: a small POST to /__invoke/<command> answered within milliseconds;
// worst case: a 64 MiB edit pack, read into memory once and parsed on the network thread so the
// UI thread only runs the command. A request from another web origin, or addressed to another
// host name (a rebinding attempt), is refused before it reaches a command.
#include "host/http_connection.hpp"

#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <cstring>

#include "fm_core/search/query.hpp"
#include "shell/assets.hpp"

namespace app_lib::host {

namespace {

constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxDrainBytes = 4 * 1024 * 1024;
constexpr std::string_view kInvokePrefix = "/__invoke/";
constexpr std::string_view kRuzodPrefix = "/ruzod/";

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The arguments of a call: an empty body is the empty object; a body that is not JSON is handed
// on as raw bytes (a binary value), which the dispatcher treats as an object without keys. So is
// a body nested deeper than the program's JSON depth limit: copying or writing such a value
// would recurse once per level.
shell::Json parse_arguments(const std::string& body) {
  if (body.empty()) return shell::Json::object();
  auto value = fm_core::read_json_text(body);
  if (!value) return shell::Json::binary(std::vector<std::uint8_t>(body.begin(), body.end()));
  return std::move(*value);
}

}  // namespace

void ServerContext::add(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mutex_);
  open_.insert(c);
}

void ServerContext::remove(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mutex_);
  open_.erase(c);
}

void ServerContext::close_all() {
  std::unordered_set<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    open.swap(open_);
  }
  for (const auto& c : open) c->close();
}

Connection::Connection(Socket socket, ServerContext& server)
    : socket_(std::move(socket)), server_(server), input_(kMaxHeadBytes) {}

void Connection::start() { read_head(); }

void Connection::close() {
  asio::error_code ignored;
  socket_.shutdown(Socket::shutdown_both, ignored);
  socket_.close(ignored);
}

void Connection::read_head() {
  request_ = RequestHead{};
  asio::async_read_until(socket_, input_, "\r\n\r\n",
                         [self = shared_from_this()](asio::error_code ec, std::size_t n) {
                           if (!ec) return self->on_head(n);
                           if (ec == asio::error::not_found) {
                             return self->fail_request(431, "request head too large");
                           }
                           self->finish_close();
                         });
}

void Connection::on_head(std::size_t head_bytes) {
  const char* data = static_cast<const char*>(input_.data().data());
  std::string_view head(data, head_bytes);
  auto parsed = parse_request_head(head, server_.max_body);
  input_.consume(head_bytes);
  if (auto* error = std::get_if<HeadError>(&parsed)) {
    return fail_request(error->status, error->reason);
  }
  request_ = std::move(std::get<RequestHead>(parsed));
  read_body();
}

void Connection::read_body() {
  const std::size_t want = request_.content_length;
  body_.assign(want, '\0');
  // Bytes already read ahead with the head belong to the body first.
  const std::size_t ahead = std::min(want, input_.size());
  std::memcpy(body_.data(), input_.data().data(), ahead);
  input_.consume(ahead);
  if (ahead == want) return handle_request();
  // A client that asked whether to send its body (curl does for large ones) is told to go on.
  if (request_.expects_continue) {
    output_ = "HTTP/1.1 100 Continue\r\n\r\n";
    return asio::async_write(socket_, asio::buffer(output_),
                             [self = shared_from_this(), ahead](asio::error_code ec, std::size_t) {
                               if (ec) return self->finish_close();
                               self->read_rest_of_body(ahead);
                             });
  }
  read_rest_of_body(ahead);
}

void Connection::read_rest_of_body(std::size_t have) {
  asio::async_read(socket_, asio::buffer(body_.data() + have, body_.size() - have),
                   [self = shared_from_this()](asio::error_code ec, std::size_t) {
                     if (!ec) return self->handle_request();
                     self->finish_close();
                   });
}

bool Connection::authority_allowed() const {
  auto host = header_value(request_.headers, "Host");
  if (!host) return true;  // HTTP/1.0 clients may leave it out
  const std::string port = std::to_string(server_.port);
  return *host == "127.0.0.1:" + port || *host == "localhost:" + port;
}

bool Connection::origin_allowed() const {
  auto origin = header_value(request_.headers, "Origin");
  if (!origin) return true;  // not sent by a web page (a local tool or test)
  const std::string port = std::to_string(server_.port);
  return *origin == "http://127.0.0.1:" + port || *origin == "http://localhost:" + port;
}

void Connection::handle_request() {
  const std::string& method = request_.method;
  const std::string& path = request_.path;
  if (!authority_allowed()) return fail_request(403, "unknown host");

  if (starts_with(path, kInvokePrefix)) {
    if (method != "POST") return respond(405, "text/plain", {{"Allow", "POST"}}, "POST only");
    if (!origin_allowed()) return fail_request(403, "cross-origin call refused");
    return handle_invoke(path.substr(kInvokePrefix.size()));
  }
  if (method != "GET" && method != "HEAD") {
    return respond(405, "text/plain", {{"Allow", "GET, HEAD"}}, "GET or HEAD only");
  }
  if (starts_with(path, kRuzodPrefix)) {
    return handle_scheme(path.substr(kRuzodPrefix.size() - 1));
  }
  const shell::Asset asset = shell::lookup_asset(path);
  respond(200, asset.content_type, {}, asset.body);
}

void Connection::handle_invoke(std::string name) {
  auto args = parse_arguments(body_);
  body_.clear();
  body_.shrink_to_fit();  // an edit pack may be large; the parsed value is all we keep

  std::weak_ptr<Connection> weak = shared_from_this();
  auto responder = std::make_shared<shell::CallbackResponder>(
      [weak, gate = server_.gate](bool ok, std::string json_text) {
        gate->deliver(weak, [ok, text = std::move(json_text)](Connection& c) {
          c.respond(ok ? 200 : 400, "application/json", {{"Cache-Control", "no-store"}}, text);
        });
      });
  shell::App& app = server_.app;
  asio::post(server_.ui, [&app, name = std::move(name), args = std::move(args),
                          responder = std::move(responder)]() mutable {
    app.invoke(name, std::move(args), std::move(responder));
  });
}

void Connection::handle_scheme(std::string path) {
  shell::Request request{request_.method, std::move(path), request_.query, request_.headers, {}};
  std::weak_ptr<Connection> weak = shared_from_this();
  shell::App& app = server_.app;
  asio::post(server_.ui, [weak, gate = server_.gate, &app, request = std::move(request)] {
    auto response = app.serve_scheme("ruzod", request);
    gate->deliver(weak, [response = std::move(response)](Connection& c) {
      c.respond(response.status, {}, response.headers, response.body);
    });
  });
}

void Connection::fail_request(int status, std::string reason) {
  respond(status, "text/plain", {}, reason, /*keep_alive=*/false);
}

void Connection::finish() {
  // Closing a socket with unread input resets the connection, and the client may lose the
  // answer it was sent (a refused 413 upload, say). So stop sending, read and discard what is
  // still coming up to a bound, then close.
  asio::error_code ignored;
  socket_.shutdown(Socket::shutdown_send, ignored);
  drain(kMaxDrainBytes);
}

void Connection::drain(std::size_t budget) {
  input_.consume(input_.size());
  if (budget == 0) return finish_close();
  socket_.async_read_some(asio::buffer(scratch_),
                          [self = shared_from_this(), budget](asio::error_code ec, std::size_t n) {
                            if (ec || n >= budget) return self->finish_close();
                            self->drain(budget - n);
                          });
}

void Connection::finish_close() {
  close();
  server_.remove(shared_from_this());
}

void Connection::respond(int status, std::string_view content_type, const shell::Headers& extra,
                         std::string_view body, bool keep_alive) {
  keep_alive = keep_alive && request_.keep_alive;
  output_ = format_response(status, content_type, extra, body, keep_alive,
                            request_.method != "HEAD");
  asio::async_write(socket_, asio::buffer(output_),
                    [self = shared_from_this(), keep_alive](asio::error_code ec, std::size_t) {
                      self->output_.clear();
                      if (ec) return self->finish_close();
                      if (keep_alive) return self->read_head();
                      self->finish();
                    });
}

}  // namespace app_lib::host
