// The index builder on generated graphics folders: pack order, folder kinds, id-named files in
// any case, "config.xml" records and how they decide what else a folder gives, precedence of the
// first entry, skipped counts, entries that are not regular files, links, and a superseded build.
#include "fm_core/graphics/index_builder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/graphics/graphics_folder.hpp"

namespace fm_core::graphics {
namespace {

namespace fs = std::filesystem;
using test_support::GraphicsFolder;

const PackIndex* pack_named(const GraphicsIndex& index, const std::string& name) {
  for (const PackIndex& pack : index.packs)
    if (pack.name == name) return &pack;
  return nullptr;
}

// Where pack `name` finds image `id` of `kind`, relative to `root`; "" when it has no entry.
std::string where(const GraphicsIndex& index, const fs::path& root, const std::string& name,
                  ImageKind kind, std::uint64_t id) {
  const PackIndex* pack = pack_named(index, name);
  if (pack == nullptr) return "no pack";
  const ImageMap& map = kind == ImageKind::face ? pack->faces : pack->logos;
  const ImageEntry* entry = map.find(id);
  if (entry == nullptr) return "";
  return pack->image_path(id, *entry).lexically_relative(root).string();
}

std::vector<std::string> pack_names(const GraphicsIndex& index) {
  std::vector<std::string> names;
  for (const PackIndex& pack : index.packs) names.push_back(pack.name);
  return names;
}

TEST(GraphicsIndexBuilder, PacksComeInTheGivenOrderThenByName) {
  GraphicsFolder g("order");
  for (const char* name : {"b", "a", "C", "d"}) g.folder(name);
  g.image("loose.png");
  g.link("linked", g.root() / "a");  // a link to a folder is no pack
  const GraphicsIndex index = index_graphics_folder(g.root(), {"d", "missing", "b", "d"});
  EXPECT_EQ(pack_names(index), (std::vector<std::string>{"d", "b", "C", "a"}));
  ASSERT_TRUE(index.root.has_value());
  EXPECT_EQ(*index.root, fs::canonical(g.root()));
  EXPECT_EQ(list_subdirectories(g.root()), (std::vector<std::string>{"C", "a", "b", "d"}));

  GraphicsFolder empty("empty");
  EXPECT_TRUE(index_graphics_folder(empty.root(), {}).packs.empty());
  EXPECT_TRUE(list_subdirectories(empty.root() / "gone").empty());
}

TEST(GraphicsIndexBuilder, IdNamedFilesTakeTheKindOfTheFolderNames) {
  GraphicsFolder g("kinds");
  for (const char* name : {"123.png", "0123.png", "123.PNG", "abc.png", "+7.png", ".png", "8.jpg",
                           "99999999999999999999.png"})
    g.image(fs::path("Faces 2024") / name);
  g.image("misc/5.png");
  g.image("misc/club logos/5.png");
  g.image("misc/club logos/Face/6.png");  // the nearest name decides: face
  g.image("misc/other/7.png");
  const GraphicsIndex index = index_graphics_folder(g.root(), {});
  const auto face = ImageKind::face;
  const auto logo = ImageKind::logo;
  EXPECT_EQ(where(index, g.root(), "Faces 2024", face, 123), "Faces 2024/0123.png");
  EXPECT_EQ(where(index, g.root(), "Faces 2024", face, 7), "Faces 2024/+7.png");
  EXPECT_EQ(pack_named(index, "Faces 2024")->faces.size(), 2u);
  EXPECT_TRUE(pack_named(index, "Faces 2024")->logos.empty());
  EXPECT_EQ(where(index, g.root(), "misc", logo, 5), "misc/club logos/5.png");
  EXPECT_EQ(where(index, g.root(), "misc", face, 5), "");
  EXPECT_EQ(where(index, g.root(), "misc", face, 6), "misc/club logos/Face/6.png");
  EXPECT_EQ(where(index, g.root(), "misc", logo, 7), "");

  // Only the plain "<id>.png" keeps no name.
  GraphicsFolder single("plain");
  single.image("faces/123.png");
  const GraphicsIndex plain = index_graphics_folder(single.root(), {});
  const ImageEntry* entry = plain.packs.at(0).faces.find(123);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name, ImageEntry::kNoName);
  EXPECT_EQ(image_file_name(123, "123.png"), std::nullopt);
  EXPECT_EQ(image_file_name(123, "0123.png"), std::optional<std::string_view>("0123.png"));
}

TEST(GraphicsIndexBuilder, ConfigRecordsDecideWhatElseAFolderGives) {
  GraphicsFolder g("config");
  // Not canonical: the record only; the folder's own files and sub-folders stay out.
  g.file("p1/config.xml", GraphicsFolder::record("a.png", "graphics/pictures/person/123/portrait"));
  g.image("p1/a.png");
  g.image("p1/faces/9.png");
  g.file("p1/9.png", GraphicsFolder::png("x"));
  // Canonical: the records' kind is the folder's, its files and sub-folders come in.
  g.file("p2/config.xml", GraphicsFolder::record("55", "/graphics/pictures/club/r-55/logo/"));
  g.image("p2/56.png");
  g.image("p2/sub/57.png");  // "sub" gives no kind of its own
  g.image("p2/sub/faces/58.png");
  // Records that all point elsewhere: nothing at all.
  g.file("p3/config.xml", GraphicsFolder::record("1", "graphics/pictures/person/1/other"));
  g.image("p3/faces/2.png");
  // No record with both attributes: as if there were no config.
  g.file("p4/faces/config.xml", "<record from='1'/><!-- open comment");
  g.image("p4/faces/3.png");
  // Records come before the folder's files; the folder visited first keeps an id.
  g.file("p5/faces/config.xml",
         GraphicsFolder::record("4", "graphics/pictures/person/4/portrait") +
             GraphicsFolder::record("+5", "graphics/pictures/person/5/portrait"));
  g.image("p5/faces/+5.png");
  g.image("p5/faces/5.png");
  g.image("p5/faces/a/6.png");
  g.image("p5/faces/b/6.png");
  g.image("p5/faces/b/7.png");

  const GraphicsIndex index = index_graphics_folder(g.root(), {});
  const auto face = ImageKind::face;
  const auto logo = ImageKind::logo;
  EXPECT_EQ(where(index, g.root(), "p1", face, 123), "p1/a.png");
  EXPECT_EQ(where(index, g.root(), "p1", face, 9), "");
  EXPECT_EQ(pack_named(index, "p1")->dirs.size(), 1u);
  EXPECT_EQ(where(index, g.root(), "p2", logo, 55), "p2/55.png");
  EXPECT_EQ(where(index, g.root(), "p2", logo, 56), "p2/56.png");
  EXPECT_EQ(where(index, g.root(), "p2", logo, 57), "");
  EXPECT_EQ(where(index, g.root(), "p2", face, 58), "p2/sub/faces/58.png");
  EXPECT_TRUE(pack_named(index, "p3")->faces.empty());
  EXPECT_TRUE(pack_named(index, "p3")->logos.empty());
  EXPECT_EQ(pack_named(index, "p3")->skipped, 0u);
  EXPECT_EQ(where(index, g.root(), "p4", face, 3), "p4/faces/3.png");
  EXPECT_EQ(pack_named(index, "p4")->skipped, 1u);  // the record without `to`
  EXPECT_EQ(where(index, g.root(), "p5", face, 4), "p5/faces/4.png");
  EXPECT_EQ(where(index, g.root(), "p5", face, 5), "p5/faces/+5.png");
  EXPECT_EQ(where(index, g.root(), "p5", face, 6), "p5/faces/a/6.png");
  EXPECT_EQ(where(index, g.root(), "p5", face, 7), "p5/faces/b/7.png");
  EXPECT_EQ(pack_named(index, "p5")->dirs.size(), 4u);  // p5, faces, a, b
}

TEST(GraphicsIndexBuilder, OnlyRegularFilesAreReadAndNothingBlocks) {
  GraphicsFolder g("special");
  g.fifo("p1/faces/config.xml");  // opening it for reading would block without a writer
  g.image("p1/faces/1.png");
  g.fifo("p1/faces/2.png");         // a FIFO named like an image is no image
  g.folder("p2/faces/config.xml");  // a folder named config.xml: no config, visited as folder
  g.image("p2/faces/3.png");
  g.file("outside-config.xml", GraphicsFolder::record("4", "graphics/pictures/person/4/portrait"));
  g.link("p3/faces/config.xml", g.root() / "outside-config.xml");  // a link to a file is read
  g.link("p3/faces/linked", g.root() / "p2");                      // a linked folder is not walked
  g.file("p4/faces/config.xml", GraphicsFolder::record("6", "graphics/pictures/person/6/portrait"));
  const bool can_lock_out = ::geteuid() != 0;
  if (can_lock_out) ::chmod((g.root() / "p4/faces/config.xml").c_str(), 0);

  const GraphicsIndex index = index_graphics_folder(g.root(), {});
  const auto face = ImageKind::face;
  EXPECT_EQ(where(index, g.root(), "p1", face, 1), "p1/faces/1.png");
  EXPECT_EQ(where(index, g.root(), "p1", face, 2), "");
  EXPECT_EQ(pack_named(index, "p1")->skipped, 0u);
  EXPECT_EQ(where(index, g.root(), "p2", face, 3), "p2/faces/3.png");
  EXPECT_EQ(where(index, g.root(), "p3", face, 4), "p3/faces/4.png");
  EXPECT_EQ(pack_named(index, "p3")->dirs.size(), 2u);
  if (can_lock_out) {
    EXPECT_EQ(pack_named(index, "p4")->skipped, 1u);  // a config that cannot be opened
    EXPECT_TRUE(pack_named(index, "p4")->faces.empty());
  }
}

TEST(GraphicsIndexBuilder, SupersededBuildStopsAtTheNextFolder) {
  GraphicsFolder g("stop");
  for (int i = 0; i < 20; ++i) g.image("p" + std::to_string(i) + "/faces/1.png");
  std::atomic<std::uint64_t> current{2};
  bool stopped = false;
  const GraphicsIndex index = index_graphics_folder(g.root(), {}, StopToken{&current, 1}, &stopped);
  EXPECT_TRUE(stopped);
  std::size_t visited = 0;
  for (const PackIndex& pack : index.packs) visited += pack.dirs.size();
  EXPECT_EQ(visited, 0u);

  current = 1;
  const GraphicsIndex whole = index_graphics_folder(g.root(), {}, StopToken{&current, 1}, &stopped);
  EXPECT_FALSE(stopped);
  EXPECT_EQ(whole.packs.size(), 20u);
}

}  // namespace
}  // namespace fm_core::graphics
