// shell.cpp — the backend-independent half of the desktop shell: the App that commands, the
// set-up step and scheme handlers reach, the Builder that assembles it in start-up order, and the
// application-data folder. The backends (window, headless host) call `run_setup`, `invoke` and
// `serve_scheme` on their UI thread; tests call them directly. Nothing here blocks: a handler
// that throws is turned into a rejection (commands) or an empty 500 (schemes), never a crash.
#include "shell/shell.hpp"

#include "app/config.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace app_lib::shell {

namespace {

// Worker threads for task commands and threads for their blocking jobs. Tasks mostly wait on
// their jobs, so the blocking pool is the larger one.
constexpr unsigned kTaskWorkers = 4;
constexpr unsigned kBlockingThreads = 8;
constexpr std::string_view kPluginPrefix = "plugin:";

[[noreturn]] void fatal(const char* what, const char* type_name) {
  std::fprintf(stderr, "fatal: %s: %s\n", what, type_name);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

fm_core::Result<std::filesystem::path> resolve_data_dir(const std::string& identifier,
                                                        const EnvLookup& env) {
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored, so that the
  // folder never depends on the current directory.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    std::filesystem::path base(*xdg);
    if (base.is_absolute()) return base / identifier;
  }
  if (auto home = env("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share" / identifier;
  }
  return fm_core::fail("unknown path");
}

void StateRegistry::fatal_missing(const char* type_name) {
  fatal("no state of this type is registered", type_name);
}

App::App(AppConfig config, std::vector<std::unique_ptr<Plugin>> plugins,
         std::unordered_map<std::string, SchemeHandler> schemes, CommandHandler handler,
         SetupStep setup, std::shared_ptr<StateRegistry> states)
    : config_(std::move(config)),
      plugins_(std::move(plugins)),
      schemes_(std::move(schemes)),
      handler_(std::move(handler)),
      setup_(std::move(setup)),
      states_(states ? std::move(states) : std::make_shared<StateRegistry>()),
      runtime_(std::make_unique<TaskRuntime>(kTaskWorkers, kBlockingThreads)) {}

// Tasks still running finish before the states they use go away.
App::~App() { runtime_->shutdown(); }

fm_core::Result<std::filesystem::path> App::app_data_dir() const {
  return resolve_data_dir(config_.identifier, process_env());
}

void App::run_setup() {
  std::call_once(setup_once_, [this] {
    if (!setup_) return;
    try {
      setup_(*this);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "set-up step failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "set-up step failed\n");
    }
  });
}

bool App::invoke_plugin(const std::string& name, const Json& args,
                        const std::shared_ptr<Responder>& responder) {
  const std::string_view call = std::string_view(name).substr(kPluginPrefix.size());
  const auto bar = call.find('|');
  if (bar == std::string_view::npos) return false;
  const std::string plugin_name(call.substr(0, bar));
  const std::string operation(call.substr(bar + 1));
  if (plugin_name == "channel" && operation == "fetch") {
    const auto id = args.is_object() ? args.find("channel") : args.end();
    if (id == args.end() || !id->is_number_integer() || id->get<std::int64_t>() < 0) {
      responder->reject("invalid args `channel` for command `" + name + "`");
    } else {
      responder->resolve(channels_.fetch(id->get<std::uint64_t>()));
    }
    return true;
  }
  // Calls reach the shell only from the main window's own pages (both backends refuse others).
  if (!grant_allows(config_.grant, config_.window.label, /*local_page=*/true, plugin_name,
                    operation)) {
    responder->reject(plugin_name + "." + operation + " not allowed by the permission grant");
    return true;
  }
  if (plugin_name == "app") {
    if (operation == "version") return responder->resolve(config_.version), true;
    if (operation == "name") return responder->resolve(config_.product_name), true;
    if (operation == "identifier") return responder->resolve(config_.identifier), true;
    return false;
  }
  for (auto& plugin : plugins_)
    if (plugin->name() == plugin_name) return plugin->call(*this, operation, args, responder);
  return false;
}

void App::invoke(const std::string& name, CallArgs args, std::shared_ptr<Responder> responder) {
  bool handled = false;
  try {
    if (name.rfind(kPluginPrefix, 0) == 0) {
      handled = invoke_plugin(name, args.value, responder);
    } else {
      handled = handler_ && handler_(*this, name, std::move(args), responder);
    }
  } catch (const std::exception& e) {
    // The dispatcher catches everything itself; this is the last guard of the UI thread.
    responder->reject(e.what());
    return;
  } catch (...) {
    responder->reject("command failed");
    return;
  }
  if (!handled) responder->reject("Command " + name + " not found");
}

Response App::serve_scheme(const std::string& scheme, const Request& request) {
  auto it = schemes_.find(scheme);
  if (it == schemes_.end()) return Response{404, {}, {}};
  try {
    return it->second(*this, request);
  } catch (...) {
    return Response{500, {}, {}};
  }
}

Builder& Builder::plugin(std::unique_ptr<Plugin> p) {
  plugins_.push_back(std::move(p));
  return *this;
}

Builder& Builder::register_uri_scheme(std::string name, SchemeHandler handler) {
  schemes_[std::move(name)] = std::move(handler);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

std::unique_ptr<App> Builder::build(AppConfig config) {
  auto app = std::make_unique<App>(std::move(config), std::move(plugins_), std::move(schemes_),
                                   std::move(handler_), std::move(setup_), std::move(states_));
  states_ = std::make_shared<StateRegistry>();  // the builder starts over, empty
  return app;
}

int Builder::run(AppConfig config, Backend& backend) {
  auto app = build(std::move(config));
  return backend.run(*app);
}

void Builder::fatal_duplicate_state(const char* type_name) {
  fatal("a state of this type is already registered", type_name);
}

}  // namespace app_lib::shell
