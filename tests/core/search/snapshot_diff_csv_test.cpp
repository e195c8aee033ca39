// snapshot_diff_csv_test.cpp — the CSV file of a snapshot comparison: exact bytes of the header
// and rows on both column sets, cell escaping, the file name and the write failures.
#include "fm_core/search/snapshot_diff_csv.hpp"

#include <gtest/gtest.h>

#include "core/storage/store_test_util.hpp"

namespace fm_core {
namespace {

using namespace store_test;

// Pins the exported comparison byte for byte, from the byte order mark to the last line end. The
// text test compares the whole output of diff_csv_text for hand-built rows, while the file tests
// give write_diff_csv short plain strings, since the folder, the name and replacement are all they
// look at.
const std::string kBom = "\xEF\xBB\xBF";
const std::string kHeader13 =
    "first_name;last_name;birth;team_a;team_b;ca_a;ca_b;ca_delta;pa_a;pa_b;pa_delta;value_delta;"
    "changed_attrs";

// Values chosen to meet the escaping rules: "=Ada" and -3 get a leading apostrophe, which keeps a
// spreadsheet from reading a formula, the semicolon forces quotes, and inner quotes are doubled.
// The unset pa_b and pa_delta stay empty, while value_delta 0 is written as 0.
DiffRow changed_row() {
  DiffRow r;
  r.first_name = "=Ada";
  r.last_name = "Li";
  r.birth = "2001-02-03";
  r.team_a = "A;B";
  r.team_b = "Say \"hi\"";
  r.ca_a = 120;
  r.ca_b = 117;
  r.ca_delta = -3;
  r.pa_a = 150;
  r.pa_b = std::nullopt;
  r.value_delta = 0;
  r.changed_attrs = 4;
  r.team_changed = true;
  return r;
}

TEST(SnapshotDiffCsvTest, WritesExactBytes) {
  // No rows still gives a complete header line.
  EXPECT_EQ(diff_csv_text({}, false), kBom + kHeader13 + "\r\n");
  EXPECT_EQ(diff_csv_text({}, true), kBom + kHeader13 + ";count_a;count_b\r\n");

  const DiffRow rows[] = {changed_row()};
  EXPECT_EQ(diff_csv_text(rows, false),
            kBom + kHeader13 + "\r\n" +
                "'=Ada;Li;2001-02-03;\"A;B\";\"Say \"\"hi\"\"\";120;117;'-3;150;;;0;4\r\n");

  DiffRow ambiguous;
  ambiguous.first_name = "Dup";
  ambiguous.last_name = "Du";
  ambiguous.birth = "1999-01-01";
  ambiguous.count_a = 2;
  ambiguous.count_b = 0;
  const DiffRow amb_rows[] = {ambiguous};
  EXPECT_EQ(diff_csv_text(amb_rows, true),
            kBom + kHeader13 + ";count_a;count_b\r\nDup;Du;1999-01-01;;;;;;;;;;0;2;0\r\n");
}

TEST(SnapshotDiffCsvTest, NamesAndReplacesTheFile) {
  TempDir dir;
  const auto exports = dir.path() / "deep" / "exports";
  // 2027-07-01 09:05:03 UTC
  auto first = write_diff_csv(exports, "one", 1814432703);
  ASSERT_TRUE(first.has_value()) << first.error().code;
  EXPECT_EQ(*first, exports / "da27-diff-20270701-090503.csv");
  // The same second gives the same name, so the second write replaces the first and leaves one
  // file in the folder.
  auto second = write_diff_csv(exports, "two", 1814432703);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(read_file(*second), "two");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(exports), {}), 1);
}

TEST(SnapshotDiffCsvTest, ExportsFolderThatIsAFileFails) {
  TempDir dir;
  const auto exports = dir.path() / "exports";
  { std::ofstream(exports) << "x"; }
  auto written = write_diff_csv(exports, "one", 0);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, "export_failed");
  EXPECT_EQ(read_file(exports), "x");
}

}  // namespace
}  // namespace fm_core
