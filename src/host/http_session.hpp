// http_session.hpp — one client connection of the headless host, on Boost.Beast, and what all
// connections share. A session reads one request at a time, checks its head before any body is
// read (request_rules.hpp), answers it (embedded files at once on its network strand; command
// calls and "ruzod" requests through the UI thread) and, with keep-alive, waits for the next.
// An image answer is sent from its open file a piece at a time (`shell::FileBody::kMaxPiece`),
// the next piece read only once the client has taken the last, so a connection holds at most
// one piece of image body however slowly its client reads.
// Every wait on the client has a deadline: the head, the body (and an answer being written),
// and the idle time between requests; a client that misses one is disconnected by the server's
// sweep, which looks at every open session a few times per shortest timeout (so setting a
// deadline costs a clock read, not a timer per request). Open connections are capped: at the
// cap the one that has waited longest on its client (for a complete head, or for it to take an
// answer it has stopped taking) makes room for the new one, and when none may, the new one
// waits. A run of pipelined requests is bounded (`kMaxPipelinedRun`). Command answers
// may come from worker threads at any later time; they travel back through the `AnswerGate`,
// which drops them once the server is shutting down. Created by the host backend's accept loop;
// nothing else uses it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "host/request_rules.hpp"
#include "shell/shell.hpp"

namespace app_lib::host {

class Session;

// Lets threads outside the network loop (the UI thread, task workers) hand work to a session
// only while the loop exists. Those threads hold sessions weakly and never keep a socket or an
// executor of their own: the session is locked, and the work posted, under the gate's lock, so
// no socket outlives the loop. `close` is called before the loop is destroyed.
class AnswerGate {
 public:
  // Runs `fn(session)` on the session's strand, if the gate is open and the session still
  // exists; otherwise drops it.
  template <class Fn>
  void deliver(const std::weak_ptr<Session>& weak, Fn fn);
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
};

// Requests answered in one run of a connection: the first, read when the connection was quiet,
// and those the client sent after it before reading an answer (pipelined). The run's last
// answer closes the connection and what was sent ahead is dropped, so that one client cannot
// queue many answers' worth of work.
inline constexpr std::size_t kMaxPipelinedRun = 2;

// The deadlines of a connection. Each one ends the connection when it passes.
struct Timeouts {
  std::chrono::milliseconds head{10'000};  // from the first byte of a request to its blank line
  std::chrono::milliseconds body{60'000};  // to read a whole body, or to write a whole answer
  std::chrono::milliseconds idle{30'000};  // between requests on a kept-alive connection
  // Not a deadline: an answer whose client has taken none of its bytes for this long may be
  // closed to make room at the connection cap.
  std::chrono::milliseconds stall{1'000};
};

// Everything the sessions of one server share. Lives in the backend's `run` for the whole life
// of the network loop.
struct ServerContext {
  ServerContext(shell::App& app_, boost::asio::io_context& ui_, std::size_t max_body_,
                std::size_t max_connections_, Timeouts timeouts_, std::uint16_t port_,
                std::string token_)
      : app(app_), ui(ui_), max_body(max_body_), max_connections(max_connections_),
        timeouts(timeouts_), port(port_), token(std::move(token_)) {}

  shell::App& app;
  boost::asio::io_context& ui;  // the UI thread's loop
  std::size_t max_body;         // bytes; larger bodies are refused with 413
  std::size_t max_connections;  // open connections at most (at least 1)
  Timeouts timeouts;
  std::uint16_t port;           // the bound port, for the Host and Origin checks
  std::string token;            // the access token of command calls
  std::shared_ptr<AnswerGate> gate = std::make_shared<AnswerGate>();

  // Open sessions, so that shutdown can close them while the network loop still exists. At
  // `max_connections`, `add` first makes room by closing the session that has waited longest on
  // its client (`Session::room_since`); when no open session may be closed (each is reading a
  // request, running its command or writing an answer its client still takes) it admits
  // nothing and answers false: the caller keeps the new session and asks again later.
  bool add(const std::shared_ptr<Session>& s);
  void remove(const std::shared_ptr<Session>& s);
  void close_all();
  // Starts the deadline sweep on `network`: every quarter of the shortest timeout (10 ms to
  // 1 s), each session past its deadline is closed on its own strand. Runs until the loop stops.
  void start_sweep(boost::asio::io_context& network);

 private:
  void sweep();

  std::mutex mutex_;
  std::unordered_set<std::shared_ptr<Session>> open_;     // counted against the cap
  std::unordered_set<std::shared_ptr<Session>> closing_;  // made room for; not yet ended
  std::optional<boost::asio::steady_timer> sweep_timer_;
  std::chrono::milliseconds sweep_period_{1000};
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // The executor is named, not type-erased: every asynchronous step copies it, and a concrete
  // strand copies much cheaper than a polymorphic executor.
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Strand>;
  Session(Socket socket, ServerContext& server);

  // Starts reading the first request. Call once, after the session was added to the server.
  void start();
  // Closes the socket; pending reads and writes end with an error. Call on the session's strand
  // or after the network loop has stopped.
  void close();
  Socket::executor_type executor() { return socket_.get_executor(); }
  // Whether the current wait on the client has passed its deadline at `now`. Any thread.
  bool overdue(std::chrono::steady_clock::time_point now) const {
    return now.time_since_epoch().count() > deadline_.load(std::memory_order_relaxed);
  }
  static constexpr std::chrono::steady_clock::rep kNotWaiting =
      std::numeric_limits<std::chrono::steady_clock::rep>::max();
  // Since when (steady_clock ticks) the connection may be closed to make room for a new one,
  // `kNotWaiting` when it may not be at `now`. It may while it waits for a request head to
  // complete (from its accept, or from the end of its last answer or refusal), and while its
  // client has taken no byte of its answer for at least `stall` (since the last byte taken).
  // Never while it reads a body or runs its command. Any thread.
  std::chrono::steady_clock::rep room_since(std::chrono::steady_clock::time_point now,
                                            std::chrono::milliseconds stall) const;
  // Chosen to make room at the cap (on its strand): closes now if `room_since` still allows it,
  // else the connection closes after its current answer.
  void make_room(std::chrono::milliseconds stall);

 private:
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  void wait_for_request();
  boost::beast::error_code parse_buffered(bool whole);
  void read_head();
  void on_head(boost::beast::error_code ec);
  void read_body();
  void on_body(boost::beast::error_code ec);
  void handle_request();
  void handle_invoke(std::string name);
  void handle_scheme();
  void serve_asset();
  // Writes one answer. `from_handler` headers pass `handler_header_allowed`; `own` are the
  // host's (the page policy, "Allow") and go as they are; the security headers and
  // the framing come last. With keep-alive the session then waits for the next request.
  void respond(int status, std::string_view content_type, const shell::Headers& from_handler,
               std::string body, const shell::Headers& own = {}, bool keep_alive = true);
  // Writes one answer whose body is `file`: the head announces its length, and the body follows
  // a piece at a time. A file that cannot give its first piece is answered 404 instead; one
  // that cannot give a later piece (it changed, a read failed) breaks the answer off: the
  // connection is closed, never ended short of the announced length.
  void respond_file(int status, const shell::Headers& from_handler,
                    std::shared_ptr<const shell::FileBody> file);
  // The head of an answer with a body of `length` bytes; sets `keep_alive_` for it.
  std::string answer_head(int status, std::string_view content_type,
                          const shell::Headers& from_handler, const shell::Headers& own,
                          bool keep_alive, std::uint64_t length);
  // Reads the file body's next piece into `body_out_`; false when the file cannot give it.
  bool read_piece();
  // Writes `head_out_` and `body_out_` (and with a file body, each further piece of it in turn),
  // then calls `next`. Each write that moves bytes is noted
  // (`write_progress_at_`), so a client that stopped taking the answer can be told from one
  // that takes it slowly.
  void write_out(void (Session::*next)());
  void write_rest(void (Session::*next)());
  // After an answer: the next request with keep-alive, else the end of the connection.
  void after_answer();
  // Answers a refused request with its reason as plain text and closes the connection.
  void fail_request(int status, std::string reason, const shell::Headers& own = {});
  void fail_parse(boost::beast::error_code ec);
  void finish();
  void drain(std::size_t budget);
  void finish_close();
  // The current wait on the client must end within `limit`; `no_deadline` while the host itself
  // is working (a command may take its time).
  void set_deadline(std::chrono::milliseconds limit);
  void no_deadline();

  Socket socket_;
  ServerContext& server_;
  boost::beast::flat_buffer input_;
  std::optional<Parser> parser_;
  Target target_;
  Route route_ = Route::asset;
  bool head_request_ = false;  // a HEAD request: answers carry no body
  bool keep_alive_ = true;
  std::size_t run_ = 0;  // requests of the current pipelined run so far, this one included
  // steady_clock ticks; the largest value while there is no deadline.
  std::atomic<std::chrono::steady_clock::rep> deadline_{
      std::numeric_limits<std::chrono::steady_clock::rep>::max()};
  std::atomic<std::chrono::steady_clock::rep> head_wait_since_;
  // steady_clock ticks of the start of the answer being written or of its last bytes the client
  // took; `kNotWaiting` while no answer is being written.
  std::atomic<std::chrono::steady_clock::rep> write_progress_at_{kNotWaiting};
  std::string head_out_;  // the answer being written: its head
  std::string body_out_;  // and its body, or the piece of its file body being written
  std::size_t written_ = 0;  // bytes of head and body (or piece) written so far
  std::shared_ptr<const shell::FileBody> file_out_;  // the file body being sent, if any
  std::uint64_t file_read_ = 0;  // bytes of it read into pieces so far
};

template <class Fn>
void AnswerGate::deliver(const std::weak_ptr<Session>& weak, Fn fn) {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  auto session = weak.lock();
  if (!session) return;
  auto executor = session->executor();
  boost::asio::post(executor, [session = std::move(session), fn = std::move(fn)]() mutable {
    fn(*session);
  });
}

}  // namespace app_lib::host
