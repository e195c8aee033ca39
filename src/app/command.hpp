// command.hpp — what a command body sees and gives back. The dispatcher decodes the arguments
// (in table order, each with its reader), then calls the body with a `CommandContext`; the body
// answers with a `Reply` (a JSON value, or JSON text it wrote itself) or an Error whose text is
// the rejection. Bodies live in src/commands/<domain>.cpp and are declared in commands.hpp.
#pragma once

#include <any>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fm_core/common/json_repeats.hpp"
#include "fm_core/common/lib.hpp"
#include "shell/shell.hpp"

namespace app_lib {

using Json = nlohmann::json;

// The decoded arguments of one call, in table order. An optional argument that was absent or
// null is not held at all. Asking for an argument the table does not give the command, or with
// another type than its reader produced, is a programming error: it throws std::logic_error,
// which the dispatcher answers as the call's rejection.
class Args {
 public:
  void add(std::string_view key, std::any value) { values_.emplace_back(key, std::move(value)); }

  bool has(std::string_view key) const { return find(key) != nullptr; }

  // A required argument.
  template <class T>
  const T& get(std::string_view key) const {
    const std::any* held = find(key);
    if (held == nullptr) throw std::logic_error("argument `" + std::string(key) + "` not decoded");
    const T* value = std::any_cast<T>(held);
    if (value == nullptr)
      throw std::logic_error("argument `" + std::string(key) + "` read as another type");
    return *value;
  }

  // An optional argument: none when it was absent or null.
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    if (!has(key)) return std::nullopt;
    return get<T>(key);
  }

 private:
  const std::any* find(std::string_view key) const {
    for (const auto& [k, v] : values_)
      if (k == key) return &v;
    return nullptr;
  }
  std::vector<std::pair<std::string_view, std::any>> values_;
};

// A body's answer: a JSON value, or JSON text the body wrote itself (large answers).
class Reply {
 public:
  Reply(Json value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  static Reply raw(std::string json_text) {
    Reply reply{Json()};
    reply.raw_ = std::move(json_text);
    return reply;
  }
  void send(shell::Responder& responder) const {
    if (raw_)
      responder.resolve_text(*raw_);
    else  // texts that are not valid UTF-8 get U+FFFD rather than failing the answer
      responder.resolve_text(value_.dump(-1, ' ', false, Json::error_handler_t::replace));
  }

 private:
  Json value_;
  std::optional<std::string> raw_;
};

using CommandResult = fm_core::Result<Reply>;

// What a body gets: the application (for the shared states and the runtime) and its arguments.
struct CommandContext {
  shell::App& app;
  std::string_view name;
  const Args& args;

  template <class T>
  T& state() const {
    return app.state<T>();
  }
};

// UI bodies run on the UI thread; task bodies on a worker of the runtime, where they may await
// blocking jobs with `ctx.app.runtime().blocking(...)`.
using CommandBody = CommandResult (*)(const CommandContext& ctx);

// Reads one argument value, given the keys the call's text repeated below it (the record
// readers that refuse a field given twice look there); a failure's text describes the fault
// (json_read.hpp wording).
using ArgReader = fm_core::Result<std::any> (*)(const Json& value,
                                                const fm_core::RepeatedKeys& repeated);

}  // namespace app_lib
