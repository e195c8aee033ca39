// The shared graphics state: what the status says before, during and after a build, that only
// the newest configure step's build publishes (every build still logs its line), and that quick
// reconfigurations never pile up builder threads.
#include "fm_core/graphics/graphics.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "core/graphics/graphics_folder.hpp"
#include "fm_core/graphics/index_builder.hpp"

namespace fm_core::graphics {
namespace {

namespace fs = std::filesystem;
using test_support::GraphicsFolder;

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(GraphicsState, StatusFollowsTheConfigureStepAndTheBuild) {
  GraphicsFolder g("status");
  g.image("b/faces/1.png");
  g.image("b/logos/2.png");
  g.image("b/logos/3.png");
  g.file("a\"q/faces/config.xml", "<record from='1'/>");
  Graphics graphics{g.root()};

  // Before any configure step, and while a build runs: not ready, the applied order as given.
  {
    std::lock_guard lock(graphics.shared->mutex);
    graphics.shared->settings.pack_order = {"b", "zz"};
  }
  EXPECT_EQ(graphics_status_json(read_graphics_status(graphics)),
            "{\"dir\":null,\"detected\":\"" + g.root().string() +
                "\",\"enabled\":true,\"ready\":false,\"packs\":[],\"order\":[\"b\",\"zz\"]}");

  configure_graphics(graphics, GraphicsSettings{std::nullopt, true, {"b"}});
  ASSERT_TRUE(wait_for_index(*graphics.shared, 10000));
  EXPECT_EQ(graphics_status_json(read_graphics_status(graphics)),
            "{\"dir\":null,\"detected\":\"" + g.root().string() +
                "\",\"enabled\":true,\"ready\":true,\"packs\":[{\"name\":\"b\",\"faces\":1,"
                "\"logos\":2,\"skipped\":0},{\"name\":\"a\\\"q\",\"faces\":0,\"logos\":0,"
                "\"skipped\":1}],\"order\":[\"b\",\"a\\\"q\"]}");

  // Disabled, or a folder that is gone: ready at once with no packs; `dir` stays as applied.
  const std::string gone = (g.root() / "gone").string();
  for (const GraphicsSettings& settings :
       {GraphicsSettings{std::nullopt, false, {"b"}}, GraphicsSettings{gone, true, {"b"}}}) {
    configure_graphics(graphics, settings);
    const GraphicsStatus status = read_graphics_status(graphics);
    EXPECT_TRUE(status.ready);
    EXPECT_TRUE(status.packs.empty());
    EXPECT_TRUE(status.order.empty());
    EXPECT_EQ(status.dir, settings.dir);
    EXPECT_EQ(status.enabled, settings.enabled);
  }

  // No default folder on disk: nothing detected, whatever `dir` says.
  Graphics elsewhere{g.root() / "missing"};
  configure_graphics(elsewhere, GraphicsSettings{g.root().string(), true, {}});
  EXPECT_EQ(read_graphics_status(elsewhere).detected, std::nullopt);
  EXPECT_EQ(read_graphics_status(Graphics{std::nullopt}).detected, std::nullopt);
  wait_for_index(*elsewhere.shared, 10000);
}

TEST(GraphicsState, OnlyTheCurrentGenerationPublishesAndEveryBuildLogs) {
  GraphicsFolder g("generation");
  g.image("p/faces/1.png");
  GraphicsShared shared;
  shared.generation = 2;
  shared.current_generation = 2;
  ::testing::internal::CaptureStderr();
  build_graphics_index(g.root(), {}, shared, 1);  // superseded
  EXPECT_EQ(shared.index, nullptr);
  build_graphics_index(g.root(), {}, shared, 2);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(shared.index, nullptr);
  EXPECT_EQ(shared.index->packs.size(), 1u);
  const std::string tail = " ms: 1 packs, 1 faces, 0 logos\n";
  EXPECT_NE(log.find(tail), std::string::npos) << log;
  EXPECT_EQ(log.rfind("[graphics] index built in ", 0), 0u) << log;
  // The superseded build stopped before its first folder, and said so with its counts.
  EXPECT_NE(log.find(" ms: 0 packs, 0 faces, 0 logos\n"), std::string::npos) << log;
}

TEST(GraphicsState, QuickReconfigurationsUseOneBuilderAndTheLastOneWins) {
  GraphicsFolder one("quick-one");
  GraphicsFolder two("quick-two");
  for (int i = 0; i < 30; ++i) one.image("p" + std::to_string(i) + "/faces/1.png");
  two.image("last/logos/7.png");
  Graphics graphics{std::nullopt};
  const std::size_t before = thread_count();
  std::size_t most = before;
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 60; ++i) {
    configure_graphics(graphics, GraphicsSettings{(i % 2 ? two : one).root().string(), true, {}});
    most = std::max(most, thread_count());
  }
  configure_graphics(graphics, GraphicsSettings{two.root().string(), true, {}});
  ASSERT_TRUE(wait_for_index(*graphics.shared, 10000));
  ::testing::internal::GetCapturedStderr();
  // One builder at a time: it walks the packs with a helper thread per further core, so a build
  // of the 30-pack folder may add one thread per core, and a second builder beside it would add
  // more than that.
  EXPECT_LE(most, before + std::max(1u, std::thread::hardware_concurrency()));
  const GraphicsStatus status = read_graphics_status(graphics);
  ASSERT_EQ(status.packs.size(), 1u);
  EXPECT_EQ(status.packs[0].name, "last");
  EXPECT_EQ(status.packs[0].logos, 1u);
}

}  // namespace
}  // namespace fm_core::graphics
