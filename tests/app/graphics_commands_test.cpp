// graphics_set and graphics_status through the dispatcher: the Patch reader's shapes and
// rejections, the merge, the checks that store nothing on failure, and that calls at once leave
// the stored settings equal to the live ones.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <vector>

#include "command_env.hpp"
#include "fm_core/graphics/graphics.hpp"
#include "fm_core/storage/snapshot_store.hpp"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using fm_core::GraphicsSettings;
using fm_core::graphics::Graphics;

class GraphicsCommands : public testing::CommandEnv {
 protected:
  // Opens the database file on a connection of its own, so it sees what was really written and not
  // what the app holds in memory. The checks are EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  GraphicsSettings stored() {
    auto db = fm_core::open_snapshot_store(data_dir() / "snapshots.db");
    EXPECT_TRUE(db);
    auto settings = fm_core::load_graphics_settings(db->get());
    EXPECT_TRUE(settings);
    return *settings;
  }
  // The copy is made while the mutex is held, so a change at the same moment cannot be seen half
  // done.
  GraphicsSettings live() {
    Graphics& graphics = app_->state<Graphics>();
    std::lock_guard lock(graphics.shared->mutex);
    return graphics.shared->settings;
  }
  // Gives an object for a success and a JSON string for a rejection, so one comparison with the
  // expected value covers both.
  Json set(const Json& settings) {
    const testing::Answer answer = call("graphics_set", Json{{"settings", settings}});
    if (!answer.ok) return Json::parse(answer.text).get<std::string>();
    // `ready`, `packs` and `order` depend on whether the new index is built by the time of the
    // answer; the stored settings show the order.
    Json value = Json::parse(answer.text);
    for (const char* key : {"ready", "packs", "order"}) value.erase(key);
    return value;
  }
};

TEST_F(GraphicsCommands, PatchesAreMergedCheckedAndStored) {
  // The two folders share no pack name: "x" exists only here, "a" and "b" only in the default
  // folder. An order that fits one is therefore invalid in the other.
  const fs::path own = root_ / "own graphics";
  fs::create_directories(own / "x");
  fs::create_directories(default_graphics() / "a");
  fs::create_directories(default_graphics() / "b");
  std::ofstream(root_ / "file") << "x";
  // The default folder stays in "detected" even while another folder is set.
  const Json detected = default_graphics().string();
  const auto status = [&](Json dir, bool enabled) {
    return Json{{"dir", dir}, {"detected", detected}, {"enabled", enabled}};
  };
  struct Step {
    const char* what;
    Json patch;
    Json answer;  // the status's dir, detected and enabled, or the rejection text
    std::vector<std::string> order;  // the stored pack order after the step
  };
  // The steps build on each other and cannot be reordered. The order b, b is stored with its
  // duplicate; it then makes the new folder fail when that is sent alone, because "x" is the one
  // pack there, and sending the folder with the order x succeeds. A patch may also be an array,
  // read by position as folder, then enabled. White space, the ideographic space included, clears
  // the folder.
  const std::vector<Step> steps = {
      {"unknown pack", {{"order", {"b", "zz"}}}, "invalid_pack", {}},
      {"pack order of the default folder",
       {{"order", {"b", "b"}}, {"enabled", nullptr}},
       status(nullptr, true),
       {"b", "b"}},
      {"a file is no folder", {{"dir", (root_ / "file").string()}}, "not_found", {"b", "b"}},
      {"a missing folder", {{"dir", (root_ / "gone").string()}}, "not_found", {"b", "b"}},
      {"the order must exist in the new folder",
       {{"dir", own.string()}},
       "invalid_pack",
       {"b", "b"}},
      {"new folder and order",
       {{"dir", own.string()}, {"order", {"x"}}, {"extra", 1}},
       status(own.string(), true),
       {"x"}},
      {"disabled: checked all the same",
       {{"enabled", false}, {"dir", (root_ / "gone").string()}},
       "not_found",
       {"x"}},
      {"disabled", Json::array({own.string(), false}), status(own.string(), false), {"x"}},
      {"empty patch keeps everything", Json::object(), status(own.string(), false), {"x"}},
      {"white space clears the folder",
       {{"dir", " \t\u3000"}, {"order", Json::array()}},
       status(nullptr, false),
       {}},
      {"null keeps enabled and order",
       {{"dir", nullptr}, {"order", nullptr}, {"enabled", true}},
       status(nullptr, true),
       {}},
  };
  // Starts as the default settings, which is what the first step, a rejection, must find stored.
  GraphicsSettings last_good;
  for (const Step& step : steps) {
    EXPECT_EQ(set(step.patch), step.answer) << step.what;
    EXPECT_EQ(stored().pack_order, step.order) << step.what;
    // A string is a rejection: the stored settings must equal those of the last success, all
    // fields included.
    if (step.answer.is_string()) {
      EXPECT_EQ(stored(), last_good) << step.what << ": a rejection stores nothing";
    } else {
      // After a success the file is the reference, and the live settings must match it.
      last_good = stored();
      EXPECT_EQ(live(), last_good) << step.what;
    }
  }
  EXPECT_EQ(last_good, (GraphicsSettings{std::nullopt, true, {}}));

  // With the default folder indexed, the status names its packs in index order.
  ASSERT_EQ(set({{"order", {"b"}}}), status(nullptr, true));
  // The index is built in the background. Without this wait the status could still say that it is
  // not ready, and the exact text below would not match.
  ASSERT_TRUE(fm_core::graphics::wait_for_index(*app_->state<Graphics>().shared, 10000));
  const testing::Answer answer = call("graphics_status", Json::object());
  // The stored order names only "b". The index puts the named pack first and adds "a" after it, so
  // "order" here is longer than the stored one. The dump call quotes and escapes the path as JSON
  // does.
  EXPECT_EQ(answer,
            answered("{\"dir\":null,\"detected\":" + detected.dump() +
                     ",\"enabled\":true,\"ready\":true,\"packs\":[{\"name\":\"b\",\"faces\":0,"
                     "\"logos\":0,\"skipped\":0},{\"name\":\"a\",\"faces\":0,\"logos\":0,"
                     "\"skipped\":0}],\"order\":[\"b\",\"a\"]}"));
}

TEST_F(GraphicsCommands, MalformedPatchesAreArgumentErrors) {
  const std::string prefix = "invalid args `settings` for command `graphics_set`: ";
  struct Case {
    Json args;
    std::string message;
  };
  // The prefix names `settings` even when the key itself is missing. A wrong type is reported for
  // the value where it occurs, down to an entry of the order. The last case has one element more
  // than the three fields a patch can fill.
  const std::vector<Case> cases = {
      {Json::object(), prefix + "command graphics_set missing required key settings"},
      {{{"settings", 5}}, prefix + "invalid type: integer `5`, expected struct Patch"},
      {{{"settings", "x"}}, prefix + "invalid type: string \"x\", expected struct Patch"},
      {{{"settings", {{"dir", 5}}}}, prefix + "invalid type: integer `5`, expected a string"},
      {{{"settings", {{"enabled", "yes"}}}},
       prefix + "invalid type: string \"yes\", expected a boolean"},
      {{{"settings", {{"order", {1}}}}}, prefix + "invalid type: integer `1`, expected a string"},
      {{{"settings", {{"order", "a"}}}},
       prefix + "invalid type: string \"a\", expected a sequence"},
      {{{"settings", Json::array({nullptr, true, Json::array(), 1})}},
       prefix + "invalid length 4, expected fewer elements in array"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call("graphics_set", c.args), rejected(c.message)) << c.args;
  // No malformed patch got as far as the store: it still gives the defaults.
  EXPECT_EQ(stored(), GraphicsSettings{});
}

// Which call wins is left open. What must hold is that the file and the memory end with the same
// one, which fails if two calls store in one order and go live in the other.
TEST_F(GraphicsCommands, CallsAtOnceLeaveStoredAndLiveSettingsEqual) {
  std::vector<std::string> dirs;
  for (int i = 0; i < 12; ++i) {
    dirs.push_back((root_ / "g" / std::to_string(i)).string());
    // The folder has to exist, or the call would answer not_found and change nothing.
    fs::create_directories(dirs.back());
  }
  std::vector<std::future<testing::Answer>> answers;
  for (const std::string& dir : dirs) {
    // The callback shares ownership of the promise, since the answer may arrive after this turn of
    // the loop has ended.
    auto promise = std::make_shared<std::promise<testing::Answer>>();
    answers.push_back(promise->get_future());
    // Sent with invoke because the call helper returns the answer and so would run these one after
    // another.
    app_->invoke("graphics_set", Json{{"settings", {{"dir", dir}}}},
                 std::make_shared<shell::CallbackResponder>([promise](bool ok, std::string t) {
                   promise->set_value(testing::Answer{ok, std::move(t)});
                 }));
  }
  // Waits for every answer, so no change is still under way when the settings are compared.
  for (auto& answer : answers) EXPECT_TRUE(answer.get().ok);
  EXPECT_EQ(stored(), live());
  // After twelve overlapping changes the index must still come to an end.
  EXPECT_TRUE(fm_core::graphics::wait_for_index(*app_->state<Graphics>().shared, 10000));
}

}  // namespace
}  // namespace app_lib
