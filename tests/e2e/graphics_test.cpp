// graphics_test.cpp — face and logo images end to end through build/tallowick-host: the index of
// the default graphics folder under USERPROFILE, the exact image answers and the 404s of
// "/ruzod/<kind>/<id>", a new pack order and folder through graphics_set, and the settings kept
// after a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/graphics/graphics_folder.hpp"
#include "support/e2e_process.hpp"
#include "support/http_client.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::GraphicsFolder;
using test_support::Host;
using test_support::TempFolder;

// Every host a test starts runs on the same temporary home, so files and settings written before a
// stop are there for the next start.
class GraphicsE2e : public ::testing::Test {
 protected:
  fs::path graphics_root() const {
    return home_.path() / "profile" / "Documents" / "Sports Interactive" / "Football Manager 27" /
           "graphics";
  }
  // The new host replaces the one in host_, so a restart calls stop() first and checks its exit
  // code.
  void start_host() {
    auto host = Host::start(home_.path());
    ASSERT_TRUE(host.has_value()) << host.error().text();
    host_ = std::move(*host);
  }
  // graphics_status once the index is built.
  json ready_status() {
    // 200 tries with 50 ms between them give the index about 10 seconds. A failed call ends the
    // wait at once, since its failure is already recorded.
    for (int attempt = 0; attempt < 200; ++attempt) {
      auto reply = host_->invoke("graphics_status");
      EXPECT_TRUE(reply.ok()) << reply.body;
      if (!reply.ok() || reply.value["ready"] == true) return reply.value;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the index was never ready";
    return json();
  }
  test_support::HttpReply get(const std::string& target) {
    auto reply = test_support::http_request(host_->port(), "GET", target);
    EXPECT_TRUE(reply.has_value()) << target;
    // A request that got no answer becomes an empty reply, so the caller's checks fail one by one
    // instead of reading an empty result.
    return reply ? *reply : test_support::HttpReply{};
  }
  void expect_image(const std::string& target, const std::string& bytes) {
    const auto reply = get(target);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.header("Content-Type"), "image/png") << target;
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*") << target;
    // The same target can change its bytes while the host runs, as face 123 does below once pack b
    // goes first.
    EXPECT_EQ(reply.header("Cache-Control"), "") << target;
    EXPECT_EQ(reply.body, bytes) << target;
  }
  void expect_not_found(const std::string& target) {
    const auto reply = get(target);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.header("Content-Type"), "") << target;
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "") << target;
    EXPECT_TRUE(reply.body.empty()) << target;
  }

  // Declared before host_, so it is destroyed after it: the host goes before the folder it works
  // in.
  TempFolder home_{"graphics_home"};
  std::unique_ptr<Host> host_;
};

TEST_F(GraphicsE2e, ImagesSettingsAndARestart) {
  // Every byte value in the images, so nothing on the way may treat them as text.
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  const std::string face_a = GraphicsFolder::png("a" + binary);
  const std::string face_b = GraphicsFolder::png("b");
  const std::string logo_b = GraphicsFolder::png("logo" + binary + binary);
  const std::string own_face = GraphicsFolder::png("own");
  // Face 123 is in both packs with different bytes, so the body received tells which pack won.
  // Logo 55 is only in b.
  GraphicsFolder::write(graphics_root() / "a" / "faces" / "123.png", face_a);
  GraphicsFolder::write(graphics_root() / "b" / "faces" / "123.png", face_b);
  GraphicsFolder::write(graphics_root() / "b" / "club logos" / "55.png", logo_b);
  // The name fits a face but the content is no PNG, so face 7 must answer 404 below.
  GraphicsFolder::write(graphics_root() / "b" / "faces" / "7.png", "GIF89a, not a png");
  const fs::path own = home_.path() / "my graphics";
  GraphicsFolder::write(own / "p" / "faces" / "9.png", own_face);

  start_host();
  json status = ready_status();
  EXPECT_EQ(status["order"], json({"a", "b"}));
  EXPECT_EQ(status["detected"], graphics_root().string());
  expect_image("/ruzod/face/123", face_a);
  // Leading zeros and a query do not change the id: "00123?k=7" still finds 123.png.
  expect_image("/ruzod/face/00123?k=7", face_a);
  expect_image("/ruzod/logo/55/", logo_b);
  // In turn: an id without a file, a sign, a trailing letter, an extra path segment, an id that
  // exists only as a face, and the file that is no PNG.
  for (const char* target : {"/ruzod/face/124", "/ruzod/face/+123", "/ruzod/face/12a",
                             "/ruzod/logo/55/x", "/ruzod/logo/123", "/ruzod/face/7"})
    expect_not_found(target);

  // A pack order puts b first.
  auto reply = host_->invoke("graphics_set", {{"settings", {{"order", {"b"}}}}});
  ASSERT_TRUE(reply.ok()) << reply.body;
  // The raw body is compared because a parsed json object sorts its keys and would lose the order
  // sent.
  EXPECT_EQ(test_support::key_order(reply.body),
            (std::vector<std::string>{"dir", "detected", "enabled", "ready", "packs", "order"}));
  // Only b was named, yet a stays: packs left out of the order follow the named ones.
  EXPECT_EQ(ready_status()["order"], json({"b", "a"}));
  expect_image("/ruzod/face/123", face_b);

  reply = host_->invoke("graphics_set", {{"settings", {{"order", {"nope"}}}}});
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.value, "invalid_pack");

  // The user's own folder, kept over a restart.
  reply = host_->invoke("graphics_set",
                        {{"settings", {{"dir", own.string()}, {"order", json::array()}}}});
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(ready_status()["order"], json({"p"}));
  expect_image("/ruzod/face/9", own_face);
  // 123.png exists only under the default folder, so the 404 shows that the new folder replaces it
  // rather than adding to it.
  expect_not_found("/ruzod/face/123");
  EXPECT_EQ(host_->stop(), 0);

  start_host();
  status = ready_status();
  EXPECT_EQ(status["dir"], own.string());
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["packs"], json::parse(R"([{"name":"p","faces":1,"logos":0,"skipped":0}])"));
  expect_image("/ruzod/face/9", own_face);
  EXPECT_NE(host_->stderr_text().find("[graphics] index built in "), std::string::npos);

  // Images off: every request is 404, also after a restart.
  reply = host_->invoke("graphics_set", {{"settings", {{"enabled", false}}}});
  ASSERT_TRUE(reply.ok()) << reply.body;
  // Ready stays true with images off; otherwise ready_status after the restart would use up its
  // tries.
  EXPECT_EQ(reply.value["ready"], true);
  expect_not_found("/ruzod/face/9");
  EXPECT_EQ(host_->stop(), 0);
  start_host();
  EXPECT_EQ(ready_status()["enabled"], false);
  expect_not_found("/ruzod/face/9");
}

}  // namespace
