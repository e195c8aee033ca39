// dispatch.cpp — command dispatch: name recognition, argument decoding, where a command runs,
// and the answer. The dispatcher keeps nothing between calls.
#include "app/dispatch.hpp"

#include <exception>
#include <utility>

#include "fm_core/common/utf8.hpp"

namespace app_lib {

namespace {

std::string invalid_args(const CommandSpec& spec, std::string_view key, const std::string& fault) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(spec.name) +
         "`: " + fault;
}

// Rejection texts may carry bytes from outside (paths, names); the answer must stay valid JSON,
// so an invalid UTF-8 sequence is replaced by U+FFFD, one byte at a time.
std::string as_valid_utf8(std::string text) {
  if (fm_core::is_valid_utf8(text)) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) {
    if (auto cp = fm_core::decode_utf8_at(text, pos)) {
      out.append(text, pos, cp->length);
      pos += cp->length;
    } else {
      out += "\xEF\xBF\xBD";
      ++pos;
    }
  }
  return out;
}

void reject(shell::Responder& responder, std::string text) {
  responder.reject(as_valid_utf8(std::move(text)));
}

bool all_readers_built(const CommandSpec& spec) {
  for (const ArgSpec& arg : spec.args)
    if (arg.read == nullptr) return false;
  return true;
}

// Decodes, runs the body and answers. Never throws: whatever escapes the body is answered as
// its text.
void run_command(shell::App& app, const CommandSpec& spec, const shell::CallArgs& args,
                 shell::Responder& responder) noexcept {
  try {
    auto decoded = decode_args(spec, args);
    if (!decoded) {
      reject(responder, decoded.error().text());
      return;
    }
    if (spec.body == nullptr || !all_readers_built(spec)) {
      reject(responder, "not_implemented: " + std::string(spec.name));
      return;
    }
    const CommandContext ctx{app, spec.name, *decoded};
    CommandResult result = spec.body(ctx);
    if (result)
      result->send(responder);
    else
      reject(responder, result.error().text());
  } catch (const std::exception& e) {
    reject(responder, e.what());
  } catch (...) {
    reject(responder, "command failed");
  }
}

}  // namespace

fm_core::Result<Args> decode_args(const CommandSpec& spec, const shell::CallArgs& args) {
  static const Json kNoKeys = Json::object();
  const Json& object = args.value.is_object() ? args.value : kNoKeys;
  Args out;
  for (const ArgSpec& arg : spec.args) {
    const auto it = object.find(arg.key);
    const bool absent = it == object.end() || it->is_null();
    if (absent) {
      if (arg.required)
        return fm_core::fail(invalid_args(spec, arg.key,
                                          "command " + std::string(spec.name) +
                                              " missing required key " + std::string(arg.key)));
      continue;
    }
    if (arg.read == nullptr) continue;  // the reader comes with the command's own work
    auto value = arg.read(*it, args.repeated.member(arg.key));
    if (!value) return fm_core::fail(invalid_args(spec, arg.key, value.error().text()));
    out.add(arg.key, std::move(*value));
  }
  return out;
}

bool dispatch_with(const CommandTable& table, shell::App& app, const std::string& name,
                   shell::CallArgs args, std::shared_ptr<shell::Responder> responder) {
  const CommandSpec* spec = find_command(table, name);
  if (spec == nullptr) return false;
  if (spec->runs == Runs::Ui) {
    run_command(app, *spec, args, *responder);
    return true;
  }
  // The table outlives the runtime's tasks (the program's table is static; a test's table
  // outlives its App), and the App joins its runtime before it goes.
  app.runtime().spawn([&app, spec, args = std::move(args), responder = std::move(responder)]() {
    run_command(app, *spec, args, *responder);
  });
  return true;
}

bool dispatch_command(shell::App& app, const std::string& name, shell::CallArgs args,
                      std::shared_ptr<shell::Responder> responder) {
  return dispatch_with(command_table(), app, name, std::move(args), std::move(responder));
}

}  // namespace app_lib
