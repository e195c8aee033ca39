// The set-up step and the graphics configure step: stored settings reach the Graphics state, and
// every failure to read them starts with the defaults.
#include "app/setup.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>

#include "fm_core/graphics/graphics.hpp"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using fm_core::GraphicsSettings;
using fm_core::graphics::Graphics;

// Puts real databases and folders under a scratch root and checks which graphics settings come out
// at the start. The path under test runs from the stored settings through
// startup_graphics_settings to configure_graphics, which leaves its result in the shared inner
// state of Graphics. The other tests take one part each: failures to read, the choice of the
// folder, and the generation count. Tests that look into the shared state take its mutex first.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs side by side out of each other's folders.
    root_ = fs::temp_directory_path() /
            ("setup-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left, since some tests need
    // an empty root.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path app_dir() const { return root_ / "com.tallowick.app"; }

  void store_settings(const std::vector<std::pair<std::string, std::string>>& values) {
    auto db = fm_core::open_snapshot_store(app_dir() / "snapshots.db");
    // An ASSERT in a helper ends only the helper, so the calling test goes on after a failure
    // here.
    ASSERT_TRUE(db);
    for (const auto& [key, value] : values) ASSERT_TRUE(fm_core::set_setting(db->get(), key, value));
  }

  void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  fs::path root_;
};

TEST_F(SetupTest, FirstStartCreatesTheFolderAndDatabaseAndUsesTheDefaults) {
  // Without this check a leftover folder could make the creation tested below look as if it had
  // worked.
  ASSERT_FALSE(fs::exists(app_dir()));
  const GraphicsSettings settings = startup_graphics_settings(app_dir());
  EXPECT_EQ(settings, GraphicsSettings{});
  EXPECT_TRUE(settings.enabled);
  EXPECT_TRUE(fs::is_regular_file(app_dir() / "snapshots.db"));
}

TEST_F(SetupTest, UnknownFolderGivesTheDefaultsAndWritesNothing) {
  const GraphicsSettings settings =
      startup_graphics_settings(fm_core::Result<fs::path>(fm_core::fail("unknown path")));
  EXPECT_EQ(settings, GraphicsSettings{});
  // With no known folder there is no place to create the database, and nothing may appear in the
  // root instead.
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(SetupTest, StoredImagesDisabledReachesTheConfigureStep) {
  store_settings({{"images_enabled", "false"}, {"graphics_dir", (root_ / "gone").string()}});
  Graphics graphics{root_, std::make_shared<fm_core::graphics::GraphicsShared>()};
  fm_core::graphics::configure_graphics(graphics, startup_graphics_settings(app_dir()));

  // Taken after the configure step has returned, and held to the end of the test so that all the
  // fields are read under one lock.
  std::lock_guard lock(graphics.shared->mutex);
  EXPECT_FALSE(graphics.shared->settings.enabled);
  EXPECT_EQ(graphics.shared->settings.dir, (root_ / "gone").string());
  EXPECT_EQ(graphics.shared->generation, 1u);
  // Disabled images give an index that exists but is empty, with no packs and no root. A null
  // pointer would instead look like an index that is not there yet.
  ASSERT_NE(graphics.shared->index, nullptr);
  EXPECT_TRUE(graphics.shared->index->packs.empty());
  EXPECT_FALSE(graphics.shared->index->root.has_value());
}

TEST_F(SetupTest, UnreadableDatabaseStartsWithDefaultsAndSaysWhy) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below cannot capture anything and get the path as
    // an argument.
    void (*spoil)(const fs::path& db_path);
  };
  const std::vector<Case> cases = {
      {"damaged file",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path());
         // 4096 equal bytes lack the header text that SQLite expects at the start of a database.
         std::ofstream(p, std::ios::binary) << std::string(4096, '\x5a');
       }},
      {"newer schema",
       [](const fs::path& p) {
         // This database is sound and stores images_enabled as false, the opposite of the default.
         // If the setting were read in spite of the version, the comparison with the defaults
         // would fail.
         fs::create_directories(p.parent_path());
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
         ASSERT_EQ(sqlite3_exec(db,
                                "CREATE TABLE setting(key TEXT PRIMARY KEY, value TEXT);"
                                "INSERT INTO setting VALUES('images_enabled','false');"
                                "PRAGMA user_version = 2;",
                                nullptr, nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(db);
       }},
  };
  for (const auto& c : cases) {
    // Each case needs a new folder, or the file spoiled by the case before would still be there.
    fs::remove_all(app_dir());
    c.spoil(app_dir() / "snapshots.db");
    ::testing::internal::CaptureStderr();
    // Runs between the start and the end of the capture, so the text checked below comes from this
    // call.
    const GraphicsSettings settings = startup_graphics_settings(app_dir());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(settings, GraphicsSettings{}) << c.what;
    EXPECT_NE(err.find("vo-veve: "), std::string::npos) << c.what << ": " << err;
  }
}

TEST_F(SetupTest, ChosenFolderFollowsTheSettings) {
  const fs::path dir = root_ / "mine";
  const fs::path default_root = root_ / "default";
  fs::create_directories(dir);
  fs::create_directories(default_root);
  // A path that exists but is not a folder, for the case that must not be taken for a usable one.
  write_file(root_ / "file", "x");
  struct Case {
    const char* what;
    std::optional<fs::path> root;
    GraphicsSettings settings;
    std::optional<fs::path> expected;
  };
  // Once a folder of the user's own is set, it alone decides: when it is gone or is a file the
  // result is nothing, even though the default folder exists.
  const std::vector<Case> cases = {
      {"default folder", default_root, {}, default_root},
      {"own folder wins", default_root, {dir.string(), true, {}}, dir},
      {"disabled", default_root, {dir.string(), false, {}}, std::nullopt},
      {"own folder gone: no fallback", default_root, {(root_ / "gone").string(), true, {}},
       std::nullopt},
      {"own folder is a file", default_root, {(root_ / "file").string(), true, {}}, std::nullopt},
      {"no profile", std::nullopt, {}, std::nullopt},
      {"default folder missing", root_ / "nothing", {}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fm_core::graphics::choose_graphics_folder(c.root, c.settings), c.expected) << c.what;
}

TEST_F(SetupTest, EveryConfigureStepRaisesTheGeneration) {
  // No root is given, so no folder can be chosen. The generation must rise all the same, and an
  // index must be present.
  Graphics graphics{std::nullopt, std::make_shared<fm_core::graphics::GraphicsShared>()};
  const Graphics copy = graphics;  // copies share the one inner state
  fm_core::graphics::configure_graphics(graphics, GraphicsSettings{});
  // The step made through the copy counts on the same number, which goes from 1 to 2, and its pack
  // order is the one that stays.
  fm_core::graphics::configure_graphics(copy, GraphicsSettings{std::nullopt, true, {"a", "b"}});
  std::lock_guard lock(graphics.shared->mutex);
  EXPECT_EQ(graphics.shared->generation, 2u);
  EXPECT_EQ(graphics.shared->settings.pack_order, (std::vector<std::string>{"a", "b"}));
  EXPECT_NE(graphics.shared->index, nullptr);
}

}  // namespace
}  // namespace app_lib
