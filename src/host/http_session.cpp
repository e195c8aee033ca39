// http_session.cpp — reading, checking, routing and answering the requests of one client of the
// headless host. Usual case: a small POST to /__invoke/<command> answered within milliseconds;
// worst case: a 64 MiB edit pack, read into memory once and parsed on the network thread so the
// UI thread only runs the command. Boost.Beast parses the messages (and refuses malformed ones);
// this file adds the host's own rules: the head is checked before any body is read, every wait
// on the client has a deadline, and a refused request is answered and its connection closed.
#include "host/http_session.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <array>
#include <algorithm>
#include <cctype>

#include "host/run_token.hpp"
#include "shell/assets.hpp"

namespace app_lib::host {

namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

constexpr std::uint32_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxDrainBytes = 4 * 1024 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

template <class Fields>
std::vector<std::string_view> values_of(const Fields& fields, std::string_view name) {
  std::vector<std::string_view> out;
  auto [it, end] = fields.equal_range(beast::string_view(name.data(), name.size()));
  for (; it != end; ++it) out.emplace_back(it->value().data(), it->value().size());
  return out;
}

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }
beast::string_view bview(std::string_view s) { return {s.data(), s.size()}; }

// A read that failed because the client sent something that is not HTTP (as opposed to a client
// that went away, stopped half-way or missed a deadline).
bool malformed(beast::error_code ec) {
  return ec.category() == beast::error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_more;
}

// The head of `message` (status line, fields, blank line) as Beast writes it. The host writes
// head and body with one plain gather write: Beast's own message writer costs several times
// the CPU per answer, which shows in the round trips of many connections at once.
std::string head_text(http::response<http::empty_body>& message) {
  http::response_serializer<http::empty_body> serializer{message};
  std::string out;
  beast::error_code ec;
  while (!ec && !serializer.is_done()) {
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (const auto buffer : beast::buffers_range_ref(buffers))
        out.append(static_cast<const char*>(buffer.data()), buffer.size());
      serializer.consume(beast::buffer_bytes(buffers));
    });
  }
  return out;
}

// A rejection's text as the JSON string a call answers with; bytes that are not UTF-8 (a
// command name is whatever the path held) become U+FFFD instead of failing the answer.
std::string json_string(const std::string& text) {
  return shell::Json(text).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
}

}  // namespace

bool ServerContext::add(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(mutex_);
  if (open_.size() >= max_connections) {
    // Make room by closing the connection that has waited longest on its client. A scan of at
    // most the cap's sessions, only while the host is full.
    const auto now = std::chrono::steady_clock::now();
    std::shared_ptr<Session> oldest;
    auto since = Session::kNotWaiting;
    for (const auto& session : open_) {
      const auto waiting = session->room_since(now, timeouts.stall);
      if (waiting < since) {
        since = waiting;
        oldest = session;
      }
    }
    if (!oldest) return false;  // every connection is busy with a request of its client
    open_.erase(oldest);
    closing_.insert(oldest);
    // Checked again on its strand: its head may have come in meanwhile, and a request being
    // served is never cut off (it then ends after its answer and leaves `closing_`).
    boost::asio::post(oldest->executor(), [oldest, stall = timeouts.stall] {
      oldest->make_room(stall);
    });
  }
  open_.insert(s);
  return true;
}

void ServerContext::remove(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(mutex_);
  open_.erase(s);
  closing_.erase(s);
}

void ServerContext::start_sweep(boost::asio::io_context& network) {
  const auto shortest = std::min({timeouts.head, timeouts.body, timeouts.idle});
  sweep_period_ = std::clamp(shortest / 4, std::chrono::milliseconds(10),
                             std::chrono::milliseconds(1000));
  sweep_timer_.emplace(boost::asio::make_strand(network));
  sweep();
}

void ServerContext::sweep() {
  sweep_timer_->expires_after(sweep_period_);
  sweep_timer_->async_wait([this](beast::error_code ec) {
    if (ec) return;
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex_);
      for (const auto* sessions : {&open_, &closing_}) {
        for (const auto& session : *sessions) {
          if (!session->overdue(now)) continue;
          // Checked again on the session's strand: it may have moved on meanwhile.
          boost::asio::post(session->executor(), [session, now] {
            if (session->overdue(now)) session->close();
          });
        }
      }
    }
    sweep();
  });
}

void ServerContext::close_all() {
  std::unordered_set<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(mutex_);
    open.swap(open_);
    open.merge(closing_);
  }
  for (const auto& s : open) s->close();
}

Session::Session(Socket socket, ServerContext& server)
    : socket_(std::move(socket)),
      server_(server),
      head_wait_since_(std::chrono::steady_clock::now().time_since_epoch().count()) {}

void Session::start() { wait_for_request(); }

std::chrono::steady_clock::rep Session::room_since(std::chrono::steady_clock::time_point now,
                                                   std::chrono::milliseconds stall) const {
  const auto head_wait = head_wait_since_.load(std::memory_order_relaxed);
  if (head_wait != kNotWaiting) return head_wait;
  const auto progress = write_progress_at_.load(std::memory_order_relaxed);
  if (progress == kNotWaiting) return kNotWaiting;
  const auto stalled_until = now - std::chrono::steady_clock::duration(stall);
  return progress <= stalled_until.time_since_epoch().count() ? progress : kNotWaiting;
}

void Session::make_room(std::chrono::milliseconds stall) {
  if (room_since(std::chrono::steady_clock::now(), stall) != kNotWaiting) return close();
  keep_alive_ = false;
}

void Session::close() {
  beast::error_code ignored;
  socket_.shutdown(Socket::shutdown_both, ignored);
  socket_.close(ignored);
}

void Session::set_deadline(std::chrono::milliseconds limit) {
  const auto at = std::chrono::steady_clock::now() + limit;
  deadline_.store(at.time_since_epoch().count(), std::memory_order_relaxed);
}

void Session::no_deadline() {
  deadline_.store(std::numeric_limits<std::chrono::steady_clock::rep>::max(),
                  std::memory_order_relaxed);
}

// Waits, at most the idle time, for the first bytes of the next request; bytes already read
// ahead (a pipelined request) start it at once, as the next of the current run. The head's own
// deadline starts with its first byte, so a browser's spare connection may wait idle without
// counting as a slow head.
void Session::wait_for_request() {
  head_wait_since_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                         std::memory_order_relaxed);
  parser_.emplace();
  parser_->header_limit(kMaxHeadBytes);
  parser_->body_limit(server_.max_body);
  if (input_.size() > 0) {
    ++run_;
    return read_head();
  }
  run_ = 1;
  set_deadline(server_.timeouts.idle);
  socket_.async_read_some(input_.prepare(kReadChunk),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            if (ec) return self->finish_close();
                            self->input_.commit(n);
                            self->read_head();
                          });
}

// Hands the bytes already read to the parser, up to the end of the head (`whole` false) or of
// the message. Usually the head, or a small body, came with the bytes already read: parsing
// them here saves Beast's read operation a round through the event loop.
beast::error_code Session::parse_buffered(bool whole) {
  beast::error_code ec;
  while (input_.size() > 0 && !(whole ? parser_->is_done() : parser_->is_header_done())) {
    const std::size_t used = parser_->put(input_.data(), ec);
    input_.consume(used);
    if (ec == http::error::need_more) return {};
    if (ec || used == 0) break;
  }
  return ec;
}

void Session::read_head() {
  set_deadline(server_.timeouts.head);
  if (const auto ec = parse_buffered(/*whole=*/false)) return fail_parse(ec);
  if (parser_->is_header_done()) return on_head({});
  http::async_read_header(socket_, input_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->on_head(ec);
                          });
}

void Session::on_head(beast::error_code ec) {
  if (ec) return fail_parse(ec);
  head_wait_since_.store(kNotWaiting, std::memory_order_relaxed);
  const auto& request = parser_->get();
  head_request_ = request.method() == http::verb::head;  // its answers, refusals too, carry no body
  if (request.version() != 10 && request.version() != 11)
    return fail_request(505, "unsupported HTTP version");

  auto target = split_target(view(request.target()));
  if (auto* refusal = std::get_if<Refusal>(&target))
    return fail_request(refusal->status, refusal->reason);
  target_ = std::move(std::get<Target>(target));

  RequestFacts facts;
  facts.method = view(request.method_string());
  facts.path = target_.path;
  facts.query = target_.query;
  facts.host = values_of(request, "Host");
  facts.origin = values_of(request, "Origin");
  facts.token = values_of(request, kTokenHeader);
  facts.content_length = parser_->content_length().value_or(0);
  facts.transfer_coded = request.count(http::field::transfer_encoding) != 0;
  shell::Headers extra;
  auto route = route_request(facts, server_.port, server_.token, extra);
  if (auto* refusal = std::get_if<Refusal>(&route))
    return fail_request(refusal->status, refusal->reason, extra);
  route_ = std::get<Route>(route);
  keep_alive_ = request.keep_alive();

  if (parser_->is_done()) return handle_request();
  // A client that asked whether to send its body (curl does for large ones) is told to go on.
  if (iequals(view(request[http::field::expect]), "100-continue")) {
    http::response<http::empty_body> go_on{http::status::continue_, 11};
    head_out_ = head_text(go_on);
    body_out_.clear();
    set_deadline(server_.timeouts.body);
    return write_out(&Session::read_body);
  }
  read_body();
}

void Session::read_body() {
  set_deadline(server_.timeouts.body);
  if (const auto ec = parse_buffered(/*whole=*/true)) return fail_parse(ec);
  if (parser_->is_done()) return handle_request();
  http::async_read(socket_, input_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     if (ec) return self->fail_parse(ec);
                     self->handle_request();
                   });
}

// A request that could not be read: a malformed or oversized one is answered and the connection
// closed; a client that went away or missed a deadline (the sweep closed the socket) is simply
// forgotten.
void Session::fail_parse(beast::error_code ec) {
  if (ec == http::error::header_limit) return fail_request(431, "request head too large");
  if (ec == http::error::body_limit) return fail_request(413, "payload too large");
  if (ec == http::error::bad_version) return fail_request(505, "unsupported HTTP version");
  if (malformed(ec)) return fail_request(400, "malformed request: " + ec.message());
  finish_close();
}

void Session::handle_request() {
  no_deadline();  // a command may take its time; the client waits for it
  switch (route_) {
    case Route::invoke: return handle_invoke(target_.path.substr(kInvokePrefix.size()));
    case Route::ruzod: return handle_scheme();
    case Route::asset: return serve_asset();
  }
}

void Session::handle_invoke(std::string name) {
  auto args = call_arguments(name, parser_->get().body());
  parser_.reset();  // an edit pack may be large; the parsed value is all we keep
  if (!args) {
    return respond(400, "application/json", {{"Cache-Control", "no-store"}},
                   json_string(args.error().text()));
  }
  std::weak_ptr<Session> weak = shared_from_this();
  auto responder = std::make_shared<shell::CallbackResponder>(
      [weak, gate = server_.gate](bool ok, std::string json_text) {
        gate->deliver(weak, [ok, text = std::move(json_text)](Session& s) mutable {
          s.respond(ok ? 200 : 400, "application/json", {{"Cache-Control", "no-store"}},
                    std::move(text));
        });
      });
  shell::App& app = server_.app;
  boost::asio::post(server_.ui, [&app, name = std::move(name), args = std::move(*args),
                                 responder = std::move(responder)]() mutable {
    app.invoke(name, std::move(args), std::move(responder));
  });
}

void Session::handle_scheme() {
  const auto& message = parser_->get();
  shell::Request request{std::string(view(message.method_string())),
                         target_.path.substr(kRuzodPrefix.size() - 1), target_.query, {}, {}};
  for (const auto& field : message)
    request.headers.emplace_back(std::string(view(field.name_string())),
                                 std::string(view(field.value())));
  std::weak_ptr<Session> weak = shared_from_this();
  shell::App& app = server_.app;
  boost::asio::post(server_.ui, [weak, gate = server_.gate, &app, request = std::move(request)] {
    auto response = app.serve_scheme("ruzod", request);
    gate->deliver(weak, [response = std::move(response)](Session& s) mutable {
      if (response.file)
        return s.respond_file(response.status, response.headers, std::move(response.file));
      s.respond(response.status, {}, response.headers, std::move(response.body));
    });
  });
}

void Session::serve_asset() {
  shell::Asset asset = shell::lookup_asset(target_.path);
  const shell::Headers own{
      {"Content-Security-Policy", std::string(shell::content_security_policy())}};
  respond(200, asset.content_type, {}, std::move(asset.body), own);
}

void Session::fail_request(int status, std::string reason, const shell::Headers& own) {
  respond(status, "text/plain", {}, std::move(reason), own, /*keep_alive=*/false);
}

std::string Session::answer_head(int status, std::string_view content_type,
                                 const shell::Headers& from_handler, const shell::Headers& own,
                                 bool keep_alive, std::uint64_t length) {
  // Bytes read ahead are the next requests of this run: past its bound they are dropped.
  const bool run_ends = run_ >= kMaxPipelinedRun && input_.size() > 0;
  keep_alive_ = keep_alive && keep_alive_ && !run_ends;
  http::response<http::empty_body> head{static_cast<http::status>(status), 11};
  if (!content_type.empty()) head.set(http::field::content_type, bview(content_type));
  for (const auto& [name, value] : from_handler) {
    if (!handler_header_allowed(name, value)) continue;
    if (!content_type.empty() && iequals(name, "Content-Type")) continue;
    head.insert(bview(name), bview(value));
  }
  for (const auto& [name, value] : own) head.insert(bview(name), bview(value));
  for (const auto& [name, value] : security_headers()) head.set(bview(name), bview(value));
  head.set(http::field::connection, keep_alive_ ? "keep-alive" : "close");
  head.content_length(length);
  return head_text(head);
}

void Session::respond(int status, std::string_view content_type,
                      const shell::Headers& from_handler, std::string body,
                      const shell::Headers& own, bool keep_alive) {
  head_out_ = answer_head(status, content_type, from_handler, own, keep_alive, body.size());
  body_out_ = head_request_ ? std::string() : std::move(body);
  set_deadline(server_.timeouts.body);
  write_out(&Session::after_answer);
}

void Session::respond_file(int status, const shell::Headers& from_handler,
                           std::shared_ptr<const shell::FileBody> file) {
  const std::uint64_t length = file->length();
  file_out_ = head_request_ ? nullptr : std::move(file);
  file_read_ = 0;
  body_out_.clear();
  // The first piece is read before the head is written, and goes out with it: a file that
  // cannot give it (changed since its open, or a failed read) is answered 404, as a missing
  // one is, while no status line has been sent.
  if (file_out_ && !read_piece()) {
    file_out_.reset();
    return respond(404, {}, {}, {});
  }
  head_out_ = answer_head(status, {}, from_handler, {}, true, length);
  set_deadline(server_.timeouts.body);
  write_out(&Session::after_answer);
}

bool Session::read_piece() {
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(
      shell::FileBody::kMaxPiece, file_out_->length() - file_read_));
  body_out_.resize(size);
  if (!file_out_->read_at(file_read_, body_out_.data(), size)) return false;
  file_read_ += size;
  return true;
}

void Session::after_answer() {
  if (keep_alive_) return wait_for_request();
  finish();
}

void Session::write_out(void (Session::*next)()) {
  written_ = 0;
  write_progress_at_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                           std::memory_order_relaxed);
  write_rest(next);
}

void Session::write_rest(void (Session::*next)()) {
  const std::size_t head_done = std::min(written_, head_out_.size());
  const std::size_t body_done = written_ - head_done;
  const std::array<boost::asio::const_buffer, 2> rest{
      boost::asio::buffer(head_out_.data() + head_done, head_out_.size() - head_done),
      boost::asio::buffer(body_out_.data() + body_done, body_out_.size() - body_done)};
  socket_.async_write_some(
      rest, [self = shared_from_this(), next](beast::error_code ec, std::size_t n) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        self->written_ += n;
        if (!ec && self->written_ < self->head_out_.size() + self->body_out_.size()) {
          self->write_progress_at_.store(now, std::memory_order_relaxed);
          return self->write_rest(next);
        }
        // The client has taken the whole piece: only now is the next one read.
        if (!ec && self->file_out_ && self->file_read_ < self->file_out_->length()) {
          self->head_out_.clear();
          self->written_ = 0;
          if (self->read_piece()) {
            self->write_progress_at_.store(now, std::memory_order_relaxed);
            return self->write_rest(next);
          }
          // The file cannot give it: the answer is broken off with the connection.
          ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
        }
        self->write_progress_at_.store(kNotWaiting, std::memory_order_relaxed);
        self->head_out_.clear();
        self->body_out_ = std::string();
        self->file_out_.reset();
        if (ec) return self->finish_close();
        ((*self).*next)();
      });
}

void Session::finish() {
  // Closing a socket with unread input resets the connection, and the client may lose the
  // answer it was sent (a refused 413 upload, say). So stop sending, read and discard what is
  // still coming up to a bound and a deadline, then close.
  // A connection on its way out may make room for a new one at the cap, as a head would.
  beast::error_code ignored;
  socket_.shutdown(Socket::shutdown_send, ignored);
  head_wait_since_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                         std::memory_order_relaxed);
  set_deadline(server_.timeouts.head);
  drain(kMaxDrainBytes);
}

void Session::drain(std::size_t budget) {
  input_.consume(input_.size());
  if (budget == 0) return finish_close();
  socket_.async_read_some(input_.prepare(kReadChunk),
                          [self = shared_from_this(), budget](beast::error_code ec, std::size_t n) {
                            if (ec || n >= budget) return self->finish_close();
                            self->drain(budget - n);
                          });
}

void Session::finish_close() {
  close();
  server_.remove(shared_from_this());
}

}  // namespace app_lib::host
