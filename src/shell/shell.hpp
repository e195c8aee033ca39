// shell.hpp — the small desktop-shell interface the program is written against: a state
// registry keyed by type, URI scheme handlers, one command handler with a responder that answers
// exactly once, a set-up step and an event loop. Two backends implement the loop: the GTK +
// WebKitGTK window (`tallowick`) and the headless loopback HTTP host (`tallowick-host`). Unit
// tests drive an `App` directly with neither.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fm_core/common/json_repeats.hpp"
#include "fm_core/common/lib.hpp"
#include "shell/channel.hpp"
#include "shell/file_body.hpp"
#include "shell/runtime.hpp"

namespace app_lib::shell {

using Json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// A request to a custom URI scheme or to the embedded file set. `path` has no query string.
struct Request {
  std::string method = "GET";
  std::string path;  // e.g. "/face/12345"
  std::string query;
  Headers headers;
  std::string body;
  std::string host = {};  // the address's host ("face" in "ruzod://face/1"); empty when it has none
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body is this file's bytes, sent a piece at a time as the client takes them,
  // and `body` is empty.
  std::shared_ptr<const FileBody> file = nullptr;
};

// Delivers the one answer of a command call: a JSON value, or a rejection carrying one JSON
// string. Later calls after the first are ignored (and counted as a programming error in
// debug builds).
class Responder {
 public:
  virtual ~Responder() = default;
  // Text that is not valid UTF-8 (a name read from game memory, say) is written with U+FFFD in
  // place of the bad bytes rather than failing, so every call still gets its answer.
  void resolve(const Json& value) { answer(true, to_text(value)); }
  void resolve_text(std::string json_text) { answer(true, std::move(json_text)); }
  void reject(const std::string& message) { answer(false, to_text(Json(message))); }
  bool answered() const noexcept { return answered_.load(); }

 protected:
  // `json_text` is the serialised JSON value (for a rejection: a JSON string).
  virtual void deliver(bool ok, std::string json_text) = 0;

 private:
  static std::string to_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  void answer(bool ok, std::string json_text) {
    if (answered_.exchange(true)) return;
    deliver(ok, std::move(json_text));
  }
  std::atomic<bool> answered_{false};
};

// A responder that hands the answer to a callable (used by both backends and by tests).
class CallbackResponder final : public Responder {
 public:
  using Fn = std::function<void(bool ok, std::string json_text)>;
  explicit CallbackResponder(Fn fn) : fn_(std::move(fn)) {}

 protected:
  void deliver(bool ok, std::string json_text) override { fn_(ok, std::move(json_text)); }

 private:
  Fn fn_;
};

// One object per type, registered once and looked up by type for the rest of the run.
class StateRegistry {
 public:
  // Returns false when a state of this type is already registered (the object is dropped).
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state)))
        .second;
  }
  // The state of type T; aborts when none is registered (start-up registers every state).
  template <class T>
  T& get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) fatal_missing(typeid(T).name());
    return *static_cast<T*>(it->second.get());
  }
  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  [[noreturn]] static void fatal_missing(const char* type_name);
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The fixed application configuration the shell starts from.
struct WindowConfig {
  std::string label = "main";
  std::string title = "Tallowick";
  int width = 1440;
  int height = 900;
  int min_width = 1024;
  int min_height = 640;
  bool centered = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // secure addresses ending in "latest.json"
  std::string public_key;              // minisign public key, base64 text
  // Set only by test builds: the trusted authorities of a local feed (empty: the system's
  // store) and the folder an install replaces (empty: the running program's folder).
  std::string ca_file;
  std::string install_dir;
  std::string windows_install_mode = "passive";
};

// One shell operation a page may call: a plug-in or shell group and its operation name.
struct ShellOperation {
  std::string group;      // "app", "updater", "process", "opener", …
  std::string operation;  // "version", "check", "restart", …
  bool operator==(const ShellOperation&) const = default;
};

// What the pages of one window may call of the shell: the operations granted to windows whose
// label matches `window_pattern`, for pages served from the embedded files only, and the address
// schemes the opener may open. The program's own commands are not part of it.
struct PermissionGrant {
  std::string window_pattern = "main";
  bool local_pages_only = true;
  std::vector<ShellOperation> operations;
  std::vector<std::string> opener_schemes;  // "https", "mailto", …
};

struct AppConfig {
  std::string product_name = "Tallowick";
  std::string main_binary_name = "Tallowick";
  std::string version = "0.3.0";
  std::string identifier = "com.tallowick.app";
  std::string description;
  std::string package_name = "app";
  std::string dev_url;        // the development server of the front end
  std::string frontend_dist;  // the front end's build folder, relative to the configuration
  WindowConfig window;
  UpdaterConfig updater;
  PermissionGrant grant;
};

class App;

// Reads one environment variable: its value, or nullopt when it is not set. Injected so that the
// folder rules can be checked without touching the process environment.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The lookup of the running process (getenv).
EnvLookup process_env();

// The application-data folder for `identifier`: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share when HOME is set and non-empty, joined with the identifier; the error
// "unknown path" when neither gives a folder. Creates nothing; safe from any thread.
fm_core::Result<std::filesystem::path> resolve_data_dir(const std::string& identifier,
                                                        const EnvLookup& env);

// A shell plug-in (opener, updater, process). Plug-ins are added before the states.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Serves the page's call "plugin:<name>|<operation>" after the grant allowed it, on the UI
  // thread: answers through `responder` (now or later, from any thread; slow work goes to the
  // runtime). Returns false for an operation the plug-in does not have.
  virtual bool call(App& /*app*/, const std::string& /*operation*/, const Json& /*args*/,
                    std::shared_ptr<Responder> /*responder*/) {
    return false;
  }
};

// Opens a folder, file or address with the system's handler.
class Opener : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  virtual fm_core::Status open_path(const std::filesystem::path& path) = 0;
};

// The arguments of one command call: the JSON value (holding the last value of a key given
// twice) and the keys the call's text gave twice, for the readers that refuse them. A value
// built in code repeats nothing; a handler that has no use for the repeats takes the value.
struct CallArgs {
  CallArgs(Json value_ = Json::object(), fm_core::RepeatedKeys repeated_ = {})  // NOLINT: implicit
      : value(std::move(value_)), repeated(std::move(repeated_)) {}
  operator const Json&() const { return value; }  // NOLINT: implicit
  Json value;
  fm_core::RepeatedKeys repeated;
};

using CommandHandler = std::function<bool(App& app, const std::string& name, CallArgs args,
                                          std::shared_ptr<Responder>)>;
using SchemeHandler = std::function<Response(App& app, const Request& request)>;
using SetupStep = std::function<void(App& app)>;

// The running application: what commands, the set-up step and scheme handlers can reach.
class App {
 public:
  App(AppConfig config, std::vector<std::unique_ptr<Plugin>> plugins,
      std::unordered_map<std::string, SchemeHandler> schemes, CommandHandler handler,
      SetupStep setup, std::shared_ptr<StateRegistry> states);
  ~App();

  StateRegistry& states() { return *states_; }
  template <class T>
  T& state() {
    return states_->get<T>();
  }
  const AppConfig& config() const { return config_; }
  TaskRuntime& runtime() { return *runtime_; }

  // The plug-in of type T, or nullptr.
  template <class T>
  T* plugin() {
    for (auto& p : plugins_)
      if (auto* t = dynamic_cast<T*>(p.get())) return t;
    return nullptr;
  }

  // The application-data folder: $XDG_DATA_HOME (else $HOME/.local/share) joined with the
  // identifier; "unknown path" when neither variable is set. Creates nothing.
  fm_core::Result<std::filesystem::path> app_data_dir() const;

  // Runs the set-up step; the backends call it once, on the UI thread, before the first call.
  void run_setup();
  // Hands one call to its receiver and rejects "Command {} not found" when none takes it. A name
  // "plugin:<group>|<operation>" is the shell's own: "plugin:channel|fetch" (progress channels,
  // always allowed), the application queries "plugin:app|version", "…|name", "…|identifier"
  // and the plug-ins' operations, each checked against the configuration's grant first
  // ("<group>.<operation> not allowed by the permission grant"). Every other name goes to the
  // command handler.
  void invoke(const std::string& name, CallArgs args, std::shared_ptr<Responder> responder);
  // The progress channels of plug-in calls.
  ChannelHub& channels() { return channels_; }
  // Answers a request of a registered scheme; 404 for an unknown scheme.
  Response serve_scheme(const std::string& scheme, const Request& request);
  bool has_scheme(const std::string& scheme) const { return schemes_.count(scheme) != 0; }

 private:
  AppConfig config_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unordered_map<std::string, SchemeHandler> schemes_;
  CommandHandler handler_;
  SetupStep setup_;
  std::shared_ptr<StateRegistry> states_;
  std::unique_ptr<TaskRuntime> runtime_;
  ChannelHub channels_;
  std::once_flag setup_once_;

  bool invoke_plugin(const std::string& name, const Json& args,
                     const std::shared_ptr<Responder>& responder);
};

// The event loop of one backend. `run` returns the loop's exit code.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual int run(App& app) = 0;
};

// Assembles an App in the order the program's start-up gives, then runs a backend's loop.
class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> p);
  // Registers a shared state; a second state of one type is a fatal error.
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    if (!states_->manage<T>(std::move(state))) fatal_duplicate_state(typeid(T).name());
    return *this;
  }
  Builder& register_uri_scheme(std::string name, SchemeHandler handler);
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupStep step);
  // Builds the App from the configuration and runs the backend's loop; returns its exit code.
  int run(AppConfig config, Backend& backend);
  // Builds the App without running a loop (tests, benchmarks).
  std::unique_ptr<App> build(AppConfig config);

 private:
  [[noreturn]] static void fatal_duplicate_state(const char* type_name);
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unordered_map<std::string, SchemeHandler> schemes_;
  CommandHandler handler_;
  SetupStep setup_;
  std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
};

}  // namespace app_lib::shell
