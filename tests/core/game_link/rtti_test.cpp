// rtti_test.cpp — the class lookup over synthetic module files: the three searches, each of the six
// failures, the alignment and resumption rules of the table search, and the cache keyed by file
// state.
#include "fm_core/game_link/rtti.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "support/pe_builder.hpp"

namespace {

using test_pe::PeBuilder;

constexpr std::size_t kRdata = 0;  // section indexes of `module_with_classes`
constexpr std::size_t kData = 1;

PeBuilder empty_module() {
  PeBuilder pe;
  pe.add_section(".rdata", 0x1000, 0x400);
  pe.add_section(".data", 0x2000, 0x200);
  return pe;
}

struct Module {
  PeBuilder pe = empty_module();
  test_pe::RttiPlacement player;
  test_pe::RttiPlacement contract;
};

Module module_with_classes(std::size_t contract_slot = 0x280) {
  Module m;
  m.player = test_pe::add_rtti_class(m.pe, kData, 0x40, kRdata, 0x100, 0x200, "ACTUAL_PLAYER@db");
  m.contract =
      test_pe::add_rtti_class(m.pe, kData, 0x100, kRdata, 0x140, contract_slot, "FULL_CONTRACT@db");
  return m;
}

fm_core::Result<std::uint32_t> lookup(const PeBuilder& pe, std::string_view cls = "ACTUAL_PLAYER@db") {
  const auto image = pe.build();
  return fm_core::vtable_rva_in_image(image, cls);
}

TEST(Rtti, FindsBothClasses) {
  const Module m = module_with_classes();
  const auto image = m.pe.build();
  auto player = fm_core::vtable_rva_in_image(image, "ACTUAL_PLAYER@db");
  auto contract = fm_core::vtable_rva_in_image(image, "FULL_CONTRACT@db");
  ASSERT_TRUE(player) << player.error().text();
  ASSERT_TRUE(contract) << contract.error().text();
  EXPECT_EQ(*player, m.player.vtable_rva);
  EXPECT_EQ(*contract, m.contract.vtable_rva);
}

TEST(Rtti, EachFailureHasItsText) {
  struct Case {
    const char* expected;
    std::function<void(PeBuilder&)> build;
  };
  const std::vector<Case> cases = {
      {"type descriptor not found",
       [](PeBuilder& pe) {  // only inside a longer decorated name
         test_pe::put_bytes(pe.sections[kData].data, 0x50, ".?AVACTUAL_PLAYER@db@x@@");
       }},
      {"type descriptor rva",
       [](PeBuilder& pe) {  // the name lies after every section's raw data
         pe.overlay.resize(0x40);
         test_pe::put_bytes(pe.overlay, 0x20, ".?AVACTUAL_PLAYER@db@@");
       }},
      {"type descriptor rva",
       [](PeBuilder& pe) {  // a file without sections: no offset converts
         pe.sections.clear();
         pe.overlay.resize(0x40);
         test_pe::put_bytes(pe.overlay, 0x20, ".?AVACTUAL_PLAYER@db@@");
       }},
      {"COL not found",
       [](PeBuilder& pe) { test_pe::put_bytes(pe.sections[kData].data, 0x50, ".?AVACTUAL_PLAYER@db@@"); }},
      {"COL rva",
       [](PeBuilder& pe) {
         test_pe::put_bytes(pe.sections[kData].data, 0x50, ".?AVACTUAL_PLAYER@db@@");
         pe.overlay.resize(0x20);
         test_pe::put_u32(pe.overlay, 0x8, 1);
         test_pe::put_u32(pe.overlay, 0x8 + 12, 0x2040);
       }},
      {"vtable not found",
       [](PeBuilder& pe) {  // the only reference is 4 bytes off alignment
         test_pe::add_rtti_class(pe, kData, 0x40, kRdata, 0x100, 0x204, "ACTUAL_PLAYER@db");
       }},
      {"vtable rva",
       [](PeBuilder& pe) {  // the reference lies outside every section (aligned, in the overlay)
         auto r = test_pe::add_rtti_class(pe, kData, 0x40, kRdata, 0x100, 0x204, "ACTUAL_PLAYER@db");
         pe.overlay.resize(0x20);
         test_pe::put_u64(pe.overlay, 0x10, pe.image_base + r.locator_rva);
       }},
  };
  for (const auto& c : cases) {
    PeBuilder pe = empty_module();
    c.build(pe);
    auto r = lookup(pe);
    ASSERT_FALSE(r) << c.expected;
    EXPECT_EQ(r.error().code, c.expected);
  }
}

TEST(Rtti, NameBelowSixteenBytesHasNoDescriptor) {
  PeBuilder pe = empty_module();
  auto image = pe.build();
  test_pe::put_bytes(image, 4, ".?AVACTUAL_PLAYER@db@@");  // between "MZ" and e_lfanew
  EXPECT_EQ(fm_core::vtable_rva_in_image(image, "ACTUAL_PLAYER@db").error().code,
            "type descriptor rva");
}

// A misaligned occurrence hides an aligned one that starts under it (the search resumes 8 bytes
// on); the next aligned occurrence is the table.
TEST(Rtti, TableSearchPassesOverAnOverlappedAlignedHit) {
  PeBuilder pe = empty_module();
  const std::uint32_t locator_rva = 0x1100;
  pe.image_base = 0x4141'4141'4141'4141ULL - locator_rva;  // the reference is 8 bytes of 0x41
  auto r = test_pe::add_rtti_class(pe, kData, 0x40, kRdata, 0x100, 0x300, "ACTUAL_PLAYER@db");
  ASSERT_EQ(r.locator_rva, locator_rva);
  auto& rdata = pe.sections[kRdata].data;
  for (std::size_t at = 0x1F9; at < 0x208; ++at) rdata[at] = std::byte{0x41};  // hits 0x1F9..0x200

  auto rva = lookup(pe);
  ASSERT_TRUE(rva) << rva.error().text();
  EXPECT_EQ(*rva, 0x1000u + 0x300 + 8);
}

// Every byte of a good module overwritten in turn: an answer or an error, never a crash.
TEST(Rtti, CorruptedModulesNeverCrash) {
  const auto image = module_with_classes().pe.build();
  for (std::size_t at = 0; at < image.size(); ++at) {
    for (std::byte b : {std::byte{0x00}, std::byte{0xFF}}) {
      auto broken = image;
      broken[at] = b;
      (void)fm_core::vtable_rva_in_image(broken, "FULL_CONTRACT@db");
    }
  }
  for (std::size_t len = 0; len < image.size(); len += 7) {
    (void)fm_core::vtable_rva_in_image(fm_core::Bytes(image.data(), len), "ACTUAL_PLAYER@db");
  }
  SUCCEED();
}

TEST(Rtti, TruncatedHeaders) {
  const auto image = module_with_classes().pe.build();
  const fm_core::Bytes head(image.data(), 0x100);
  EXPECT_EQ(fm_core::vtable_rva_in_image(head, "ACTUAL_PLAYER@db").error().code,
            "truncated PE headers");
}

void set_mtime(const std::string& path, std::int64_t sec) {
  timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void overwrite(const std::string& path, const std::vector<std::byte>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The cache answers while size and last-write time are unchanged, even when the contents have
// changed under it; a new last-write time makes the lookup read the file again.
TEST(RttiCache, KeyedByFileState) {
  const Module first = module_with_classes(0x280);
  const Module moved = module_with_classes(0x2C0);  // same size, contract table elsewhere
  const std::string path = test_pe::write_temp_file("cache.dll", first.pe.build());
  set_mtime(path, 1'700'000'000);

  auto a = fm_core::vtable_rva(path, "FULL_CONTRACT@db");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(*a, first.contract.vtable_rva);

  overwrite(path, moved.pe.build());
  set_mtime(path, 1'700'000'000);
  EXPECT_EQ(*fm_core::vtable_rva(path, "FULL_CONTRACT@db"), first.contract.vtable_rva);

  set_mtime(path, 1'700'000'100);
  EXPECT_EQ(*fm_core::vtable_rva(path, "FULL_CONTRACT@db"), moved.contract.vtable_rva);
  // The player class was never asked for: looked up in the current contents.
  EXPECT_EQ(*fm_core::vtable_rva(path, "ACTUAL_PLAYER@db"), moved.player.vtable_rva);
}

TEST(RttiCache, FailuresAreNotCachedAndCarryTheSystemText) {
  const std::string missing = ::testing::TempDir() + "no-such-module.dll";
  EXPECT_EQ(fm_core::vtable_rva(missing, "ACTUAL_PLAYER@db").error().code, std::strerror(ENOENT));

  const std::string path = test_pe::write_temp_file("late.dll", empty_module().build());
  set_mtime(path, 1'700'000'000);
  EXPECT_EQ(fm_core::vtable_rva(path, "ACTUAL_PLAYER@db").error().code,
            "type descriptor not found");
  const Module m = module_with_classes();  // same size
  overwrite(path, m.pe.build());
  set_mtime(path, 1'700'000'000);
  auto rva = fm_core::vtable_rva(path, "ACTUAL_PLAYER@db");
  ASSERT_TRUE(rva) << rva.error().text();
  EXPECT_EQ(*rva, m.player.vtable_rva);
}

TEST(Rtti, ResolveContractVtableAddsTheModuleBase) {
  const Module m = module_with_classes();
  const std::string with = test_pe::write_temp_file("with.dll", m.pe.build());
  Module without;
  test_pe::add_rtti_class(without.pe, kData, 0x40, kRdata, 0x100, 0x200, "ACTUAL_PLAYER@db");
  const std::string lacking = test_pe::write_temp_file("without.dll", without.pe.build());

  const fm_core::GameProcess game(nullptr, with, std::nullopt, 0x7FF6'0000'0000ULL);
  auto vt = fm_core::resolve_contract_vtable(game);
  ASSERT_TRUE(vt);
  EXPECT_EQ(*vt, 0x7FF6'0000'0000ULL + m.contract.vtable_rva);

  const fm_core::GameProcess other(nullptr, lacking, std::nullopt, 0x7FF6'0000'0000ULL);
  EXPECT_EQ(fm_core::resolve_contract_vtable(other).error().code, "not_connected");
}

TEST(FindFirst, Boundaries) {
  const std::string text = "abcabc";
  const auto buf = std::as_bytes(std::span(text.data(), text.size()));
  auto pat = [](const char* s) { return std::as_bytes(std::span(s, std::strlen(s))); };
  EXPECT_EQ(fm_core::find_first(buf, pat("bc")), 1u);
  EXPECT_EQ(fm_core::find_first(buf, pat("bc"), 2), 4u);
  EXPECT_EQ(fm_core::find_first(buf, pat("abc"), 3), 3u);   // ends exactly at the end
  EXPECT_EQ(fm_core::find_first(buf, pat("abc"), 4), std::nullopt);
  EXPECT_EQ(fm_core::find_first(buf, pat("abcabcx")), std::nullopt);  // longer than the buffer
  EXPECT_EQ(fm_core::find_first(buf, pat(""), 6), 6u);
  EXPECT_EQ(fm_core::find_first(buf, pat(""), 7), std::nullopt);
}

}  // namespace
