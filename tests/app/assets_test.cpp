// Serving of the embedded front-end files: lookup order and fallbacks over a synthetic table,
// content types, damaged streams, and the real generated table decoding whole.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/embedded_files.hpp"

namespace app_lib::shell {
namespace {

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                    bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                    &size, reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A sorted table over owned storage, built like the generator builds the real one.
class FakeTable {
 public:
  FakeTable(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    for (const std::string& p : paths) {
      const std::string& path = paths_.emplace_back(p);
      const std::string& data = streams_.emplace_back(compress("content of " + p));
      files_.push_back({path, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                        ("content of " + p).size()});
    }
  }
  std::span<const EmbeddedFile> table() const { return files_; }

 private:
  std::deque<std::string> paths_, streams_;  // stable addresses for the views in files_
  std::vector<EmbeddedFile> files_;
};

std::string found(const FakeTable& t, std::string_view request) {
  const EmbeddedFile* f = find_embedded_file(t.table(), request);
  return f ? std::string(f->path) : "(none)";
}

TEST(AssetLookup, FollowsTheKeyOrderAndFallsBackToTheStartPage) {
  const FakeTable t({"/index.html", "/about.html", "/about", "/guide.html", "/docs/index.html",
                     "/docs.html", "/_app/x.js", "/sub/index.html"});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/index.html"},                   // empty key: only the final fallback matches
      {"", "/index.html"},                    // no path at all
      {"/_app/x.js", "/_app/x.js"},           // unchanged key
      {"_app/x.js", "/_app/x.js"},            // key without a leading slash
      {"/_app/x.js?v=3#top", "/_app/x.js"},   // query and fragment are not part of the key
      {"/about", "/about"},                   // the unchanged key wins over ".html"
      {"/guide", "/guide.html"},              // then ".html"
      {"/docs", "/docs.html"},                // ".html" wins over "/index.html"
      {"/sub", "/sub/index.html"},            // then "/index.html"
      {"/players", "/index.html"},            // unknown page name
      {"/_app/missing.js", "/index.html"},    // unknown script
      {"/INDEX.HTML", "/index.html"},         // case matters: falls back, to the same file
      {"/../index.html", "/index.html"},      // no path walking: just an unknown key
  };
  for (const auto& [request, expected] : cases) EXPECT_EQ(found(t, request), expected) << request;
}

TEST(AssetLookup, TableWithoutStartPageAnswersNullForUnknownPaths) {
  const FakeTable t({"/a.js"});
  EXPECT_EQ(found(t, "/a.js"), "/a.js");
  EXPECT_EQ(found(t, "/"), "(none)");
}

TEST(AssetContentType, NameThenSignatureThenExtension) {
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
      {"/logo.svg", png, "image/svg+xml"},  // the name decides for SVG before the content
      {"/favicon.png", png, "image/png"},
      {"/icon", png, "image/png"},           // no extension: the signature still tells
      {"/f.woff2", "wOF2\0\1\0\0", "font/woff2"},
      {"/f.woff", "wOFF\0\1\0\0", "font/woff"},
      {"/index.html", "<!doctype html>", "text/html"},
      {"/_app/a.js", "export{}", "text/javascript"},
      {"/_app/a.css", "body{}", "text/css"},
      {"/_app/version.json", R"({"version":"1"})", "application/json"},
      {"/readme.txt", "text", "application/octet-stream"},
      {"/empty", "", "application/octet-stream"},
      {"/short.png", "\x89PN", "application/octet-stream"},  // truncated signature
  };
  for (const auto& [path, body, expected] : cases)
    EXPECT_EQ(content_type_for(path, body), expected) << path;
}

TEST(AssetDecode, RejectsDamagedStreamsAndWrongSizes) {
  const std::string text = "hello, front end";
  const std::string good = compress(text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(good.data());

  auto ok = decode_embedded_file({"/a", bytes, good.size(), text.size()});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, text);

  const std::string garbage = "\xff\xff\xff\xff not brotli";
  const std::vector<EmbeddedFile> bad = {
      {"/short", bytes, good.size() - 1, text.size()},     // stream cut off
      {"/small", bytes, good.size(), text.size() - 1},     // decodes to more than announced
      {"/large", bytes, good.size(), text.size() + 1},     // decodes to less than announced
      {"/junk", reinterpret_cast<const unsigned char*>(garbage.data()), garbage.size(), 8},
  };
  for (const EmbeddedFile& f : bad) {
    auto r = decode_embedded_file(f);
    ASSERT_FALSE(r.has_value()) << f.path;
    EXPECT_EQ(r.error().text(), "asset_damaged: " + std::string(f.path));
  }
}

TEST(EmbeddedTable, IsSortedUniqueAndEveryFileDecodes) {
  const auto table = embedded_files();
  ASSERT_FALSE(table.empty());
  for (std::size_t idx = 1; idx < table.size(); ++idx)
    EXPECT_LT(table[idx - 1].path, table[idx].path) << "table not sorted at " << table[idx].path;
  for (const EmbeddedFile& f : table) {
    auto body = decode_embedded_file(f);
    ASSERT_TRUE(body.has_value()) << f.path;
    EXPECT_EQ(body->size(), f.size) << f.path;
  }
}

TEST(EmbeddedTable, ServesTheStartPageForTheRootAndUnknownPaths) {
  for (const char* request : {"/", "/index.html", "/players", "/_app/immutable/none.js"}) {
    const Asset a = lookup_asset(request);
    EXPECT_EQ(a.path, "/index.html") << request;
    EXPECT_EQ(a.content_type, "text/html") << request;
    EXPECT_NE(a.body.find("<title>Tallowick</title>"), std::string::npos) << request;
    EXPECT_NE(a.body.find("data-theme=\"gece\""), std::string::npos) << request;
  }
}

TEST(EmbeddedTable, ServesEachFileWithItsType) {
  // With the built front end the table holds modules, a stylesheet and version.json; with the
  // fallback page only index.html. Every entry is served as itself.
  for (const EmbeddedFile& f : embedded_files()) {
    const Asset a = lookup_asset(f.path);
    EXPECT_EQ(a.path, f.path);
    EXPECT_EQ(a.body.size(), f.size);
    std::string_view expected = "";
    if (f.path.ends_with(".html")) expected = "text/html";
    if (f.path.ends_with(".js")) expected = "text/javascript";
    if (f.path.ends_with(".css")) expected = "text/css";
    if (f.path.ends_with(".json")) expected = "application/json";
    if (!expected.empty()) {
      EXPECT_EQ(a.content_type, expected) << f.path;
    }
  }
}

}  // namespace
}  // namespace app_lib::shell
