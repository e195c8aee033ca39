// The image scheme's handler: both address forms, the ids it takes, the exact answers, and a
// request made while the index is being built.
#include "app/ruzod.hpp"

#include <gtest/gtest.h>

#include "core/graphics/graphics_folder.hpp"
#include "fm_core/graphics/graphics.hpp"

namespace app_lib {
namespace {

using fm_core::graphics::ImageKind;
using test_support::GraphicsFolder;

// Checks the address parser by itself and then the whole handler against a small graphics folder
// on disk. The parser turns a host and a path into an image kind and an id, or into nothing. The
// handler test takes one Graphics state through its stages in order, with no index, with a
// finished index and with images disabled, and sends requests to the same App at each stage.
TEST(RuzodAddress, HostFormAndPathForm) {
  struct Case {
    const char* host;
    const char* path;
    std::optional<ImageKind> kind;  // none: 404
    std::uint64_t id = 0;
  };
  // Leading zeros are dropped, so "/00123" gives 123. The largest 64-bit number is still an id,
  // and the next one is refused instead of wrapping round to 0.
  const std::vector<Case> cases = {
      {"face", "/00123", ImageKind::face, 123},
      {"logo", "//55//", ImageKind::logo, 55},
      {"face", "/+123", std::nullopt},
      {"face", "/12a", std::nullopt},
      {"face", "/", std::nullopt},
      {"face", "/logo/55", std::nullopt},  // the host form takes one part only
      {"", "/logo/55/", ImageKind::logo, 55},
      {"app", "/face/7", ImageKind::face, 7},
      {"localhost", "/logo/55/x", std::nullopt},
      {"", "/Face/1", std::nullopt},
      {"FACE", "/1", std::nullopt},  // neither a host form nor two parts
      {"", "/face/18446744073709551615", ImageKind::face, 18446744073709551615u},
      {"", "/face/18446744073709551616", std::nullopt},
      {"", "/face/", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_ruzod_address(c.host, c.path);
    // This has to be an ASSERT: the lines below read both optionals, and they may do so only when
    // both are filled or the loop has moved on.
    ASSERT_EQ(parsed.has_value(), c.kind.has_value()) << c.host << " " << c.path;
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, *c.kind) << c.host << " " << c.path;
    EXPECT_EQ(parsed->id, c.id) << c.host << " " << c.path;
  }
}

TEST(RuzodHandler, AnswersTheFileOr404WithNothing) {
  GraphicsFolder g("ruzod");
  g.image("p/faces/123.png");
  // The test and the App share this one object, so a later configure step here changes what the
  // handler reads.
  auto graphics =
      std::make_shared<fm_core::graphics::Graphics>(fm_core::graphics::Graphics{g.root()});
  shell::Builder builder;
  builder.manage(graphics);
  auto app = builder.build(shell::AppConfig{});

  shell::Request request;
  request.host = "face";
  request.path = "/00123";
  request.query = "k=7";
  // No index yet (a build runs): 404.
  shell::Response answer = serve_ruzod_request(*app, request);
  EXPECT_EQ(answer.status, 404);
  EXPECT_TRUE(answer.headers.empty());
  EXPECT_TRUE(answer.body.empty());

  fm_core::graphics::configure_graphics(*graphics, fm_core::GraphicsSettings{});
  // The configure step may return before the index is ready, so the test waits. Without the wait
  // the next request could still get the 404 of a missing index.
  ASSERT_TRUE(fm_core::graphics::wait_for_index(*graphics->shared, 10000));
  answer = serve_ruzod_request(*app, request);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers,
            (shell::Headers{{"Content-Type", "image/png"}, {"Access-Control-Allow-Origin", "*"}}));
  // A found image is answered as a file to read from, and the body stays empty.
  ASSERT_NE(answer.file, nullptr);
  EXPECT_TRUE(answer.body.empty());
  const std::string expected = GraphicsFolder::png("p/faces/123.png");
  ASSERT_EQ(answer.file->length(), expected.size());
  std::string bytes(expected.size(), '\0');
  ASSERT_TRUE(answer.file->read_at(0, bytes.data(), bytes.size()));
  EXPECT_EQ(bytes, expected);

  // "/124" is a proper address without an image, while "/x" is no address at all. Both get the
  // same bare answer.
  for (const char* path : {"/124", "/x"}) {
    request.path = path;
    answer = serve_ruzod_request(*app, request);
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_TRUE(answer.headers.empty()) << path;
    EXPECT_TRUE(answer.body.empty()) << path;
    EXPECT_EQ(answer.file, nullptr) << path;
  }

  // Images disabled: the empty index answers nothing.
  fm_core::graphics::configure_graphics(*graphics,
                                        fm_core::GraphicsSettings{std::nullopt, false, {}});
  // This is the image served with 200 above, since "/123" and "/00123" name the same id. Only the
  // settings have changed.
  request.path = "/123";
  EXPECT_EQ(serve_ruzod_request(*app, request).status, 404);
}

}  // namespace
}  // namespace app_lib
