// http_connection.hpp — one client connection of the headless host and what all connections
// share. A connection reads one request at a time, answers it (embedded files at once on its
// network strand; command calls and "ruzod" requests through the UI thread) and, with keep-alive,
// reads the next. Command answers may come from worker threads at any later time; they travel
// back through the `AnswerGate`, which drops them once the server is shutting down. Created by
// the host backend's accept loop; nothing else uses it.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/streambuf.hpp>
#include <asio/strand.hpp>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "host/http_message.hpp"
#include "shell/shell.hpp"

namespace app_lib::host {

class Connection;

// Lets threads outside the network loop (the UI thread, task workers) hand work to a connection
// only while the loop exists. Those threads hold connections weakly and never keep a socket or
// an executor of their own: the connection is locked, and the work posted, under the gate's
// lock, so no socket outlives the loop. `close` is called before the loop is destroyed.
class AnswerGate {
 public:
  // Runs `fn(connection)` on the connection's strand, if the gate is open and the connection
  // still exists; otherwise drops it.
  template <class Fn>
  void deliver(const std::weak_ptr<Connection>& weak, Fn fn);
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
};

// Everything the connections of one server share. Lives in the backend's `run` for the whole
// life of the network loop.
struct ServerContext {
  ServerContext(shell::App& app_, asio::io_context& ui_, std::size_t max_body_,
                std::uint16_t port_)
      : app(app_), ui(ui_), max_body(max_body_), port(port_) {}

  shell::App& app;
  asio::io_context& ui;                 // the UI thread's loop
  std::size_t max_body;                 // bytes; larger bodies are refused with 413
  std::uint16_t port;                   // the bound port, for the Host and Origin checks
  std::shared_ptr<AnswerGate> gate = std::make_shared<AnswerGate>();

  // Open connections, so that shutdown can close them while the network loop still exists.
  void add(const std::shared_ptr<Connection>& c);
  void remove(const std::shared_ptr<Connection>& c);
  void close_all();

 private:
  std::mutex mutex_;
  std::unordered_set<std::shared_ptr<Connection>> open_;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Socket = asio::ip::tcp::socket;
  Connection(Socket socket, ServerContext& server);

  // Starts reading the first request. Call once, after the connection was added to the server.
  void start();
  // Closes the socket; pending reads and writes end with an error. Call on the connection's
  // strand or after the network loop has stopped.
  void close();
  Socket::executor_type executor() { return socket_.get_executor(); }

 private:
  void read_head();
  void on_head(std::size_t head_bytes);
  void read_body();
  void read_rest_of_body(std::size_t have);
  void handle_request();
  void handle_invoke(std::string name);
  void handle_scheme(std::string path);
  void respond(int status, std::string_view content_type, const shell::Headers& extra,
               std::string_view body, bool keep_alive = true);
  void fail_request(int status, std::string reason);
  void finish();
  void drain(std::size_t budget);
  void finish_close();
  bool authority_allowed() const;
  bool origin_allowed() const;

  Socket socket_;
  ServerContext& server_;
  asio::streambuf input_;  // request heads (bounded) and bytes read ahead
  RequestHead request_;
  std::string body_;
  std::string output_;
  std::array<char, 16 * 1024> scratch_{};  // discarded input while draining
};

template <class Fn>
void AnswerGate::deliver(const std::weak_ptr<Connection>& weak, Fn fn) {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  auto connection = weak.lock();
  if (!connection) return;
  auto executor = connection->executor();
  asio::post(executor, [connection = std::move(connection), fn = std::move(fn)]() mutable {
    fn(*connection);
  });
}

}  // namespace app_lib::host
