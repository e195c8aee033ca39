// command_env.hpp — an App for command tests: Store, Ctx, Graphics (its default folder under the
// temporary folder, not created), the dispatcher and an opener that records what it was asked to
// open, with the application-data folder pointed at a fresh temporary folder through
// XDG_DATA_HOME (HOME is cleared, so nothing reaches the real one).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch.hpp"
#include "app/states.hpp"
#include "fm_core/graphics/graphics.hpp"

namespace app_lib::testing {

class RecordingOpener final : public shell::Opener {
 public:
  fm_core::Status open_path(const std::filesystem::path& path) override {
    opened.push_back(path);
    if (fails) return fm_core::fail("cannot start the opener");
    return fm_core::ok();
  }
  std::vector<std::filesystem::path> opened;
  bool fails = false;
};

// Sets or clears one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  void set(const std::optional<std::string>& value) {
    if (value)
      ::setenv(name_, value->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct Answer {
  bool ok = false;
  std::string text;  // the JSON text of the value, or of the rejection's string
  bool operator==(const Answer&) const = default;
};

inline void PrintTo(const Answer& a, std::ostream* os) {
  *os << (a.ok ? "ok " : "rejected ") << a.text;
}

class CommandEnv : public ::testing::Test {
 protected:
  CommandEnv() : xdg_("XDG_DATA_HOME", std::nullopt), home_("HOME", std::nullopt) {
    std::string pattern = (std::filesystem::temp_directory_path() / "cmd_test.XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    xdg_.set(root_.string());
    auto opener = std::make_unique<RecordingOpener>();
    opener_ = opener.get();
    shell::Builder builder;
    builder.plugin(std::move(opener))
        .manage(std::make_shared<Store>())
        .manage(std::make_shared<Ctx>("run-1", std::nullopt))
        .manage(std::make_shared<fm_core::graphics::Graphics>(
            fm_core::graphics::Graphics{default_graphics()}))
        .invoke_handler(dispatch_command);
    app_ = builder.build(shell::AppConfig{});
  }
  ~CommandEnv() override {
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Calls a command and waits for its answer (UI commands answer at once, tasks later).
  Answer call(const std::string& name, const Json& args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    app_->invoke(name, args,
                 std::make_shared<shell::CallbackResponder>([promise](bool ok, std::string t) {
                   promise->set_value(Answer{ok, std::move(t)});
                 }));
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      return Answer{false, "no answer"};
    return future.get();
  }
  static Answer rejected(const std::string& message) { return {false, Json(message).dump()}; }
  static Answer answered(const std::string& json_text) { return {true, json_text}; }

  void load_players(std::vector<fm_core::Player> players) {
    Store& store = app_->state<Store>();
    std::lock_guard lock(store.mutex);
    store.players = std::move(players);
    store.store_gen.fetch_add(1);
  }

  std::filesystem::path data_dir() const { return root_ / "com.tallowick.app"; }
  // The default graphics folder (the Graphics state's root); not created.
  std::filesystem::path default_graphics() const { return root_ / "graphics"; }

  std::filesystem::path root_;
  ScopedEnv xdg_;
  ScopedEnv home_;
  RecordingOpener* opener_ = nullptr;
  std::unique_ptr<shell::App> app_;
};

}  // namespace app_lib::testing
