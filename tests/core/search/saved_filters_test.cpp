// saved_filters_test.cpp — the saved filter store on journal.db: save, list, load, overwrite,
// delete, the order of the checks, the payload limits, the import reader and database faults.
#include "fm_core/search/saved_filters.hpp"

#include <gtest/gtest.h>

#include "core/storage/store_test_util.hpp"

namespace fm_core {
namespace {

using namespace store_test;
using nlohmann::json;

// Exercises the saved filter store through its public calls on a real journal.db in a temporary
// folder, and checks the stored rows with raw SQL beside what the calls answer. The fixture opens
// a journal before the test body, and reopen() closes and opens the same file again, so a test can
// tell what reached the file from what the connection held. Write results are folded into one
// string, "ok" or the error code, so refusals can be listed in tables. The import table runs in
// order on one database, where a filter saved by one case makes a later one a duplicate.
std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

class SavedFiltersTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_.path() / "journal.db"; }

  void SetUp() override { reopen(); }

  // Lets go of the current journal before opening the file again, so whatever is read afterwards
  // has to come from the file. SetUp uses the same path for the first opening, when there is
  // nothing to let go.
  void reopen() {
    journal_.reset();
    auto opened = open_journal(path());
    ASSERT_TRUE(opened.has_value()) << opened.error().code;
    journal_.emplace(std::move(*opened));
  }

  // Needs an open journal: between journal_.reset() and the next reopen() it must not be called.
  Journal& j() { return *journal_; }

  std::string error_of(const Result<SavedFilterWrite>& r) { return r ? "ok" : r.error().code; }

  std::string stored_payload(const std::string& name) {
    auto stmt = sqlite_prepare(j().db(), "SELECT payload FROM saved_filters WHERE name = ?1");
    EXPECT_TRUE(stmt && bind_text(stmt->get(), 1, name));
    if (!stmt || sqlite3_step(stmt->get()) != SQLITE_ROW) return "<none>";
    return *column_text(stmt->get(), 0);
  }

  // Declared before journal_, so on teardown the journal closes first and the folder object goes
  // after it.
  TempDir dir_;
  std::optional<Journal> journal_;
};

TEST_F(SavedFiltersTest, SaveListLoadSurviveReopen) {
  // The nested braces become {"q":{"min_ca":120},"cols":["ca","pa"]}: a list whose elements are
  // all pairs starting with a string turns into an object, while the two plain strings stay an
  // array.
  const json payload = {{"q", {{"min_ca", 120}}}, {"cols", {"ca", "pa"}}};
  auto saved = save_filter(j(), "  Strikers  ", 1, payload, false);
  ASSERT_TRUE(saved.has_value()) << saved.error().code;
  // The answer carries the trimmed name, and true because the row is new; an overwrite answers
  // false there.
  EXPECT_EQ(*saved, (SavedFilterWrite{"Strikers", true}));
  // Saved out of order and in mixed case, so the order checked below has to come from the listing.
  for (const char* name : {"beta", "alpha2", "Alpha"}) {
    ASSERT_TRUE(save_filter(j(), name, 1, json::object(), false).has_value());
  }
  reopen();

  // Lookup trims the tab and ignores ASCII case, but answers the spelling that was stored.
  auto loaded = load_filter(j(), " strikers\t");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().code;
  EXPECT_EQ(loaded->name, "Strikers");
  EXPECT_EQ(loaded->version, 1);
  EXPECT_EQ(loaded->payload, payload);

  auto list = list_filters(j());
  ASSERT_TRUE(list.has_value());
  std::vector<std::string> names;
  for (const auto& info : *list) {
    names.push_back(info.name);
    EXPECT_TRUE(info.compatible);
    // The save read the clock earlier than this line does, so the two times are compared with some
    // slack.
    EXPECT_NEAR(static_cast<double>(info.updated_at), static_cast<double>(unix_now()), 60);
  }
  // Letter case does not count in the order; by plain bytes "Strikers" would come before "alpha2"
  // and "beta".
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha2", "beta", "Strikers"}));
  EXPECT_EQ(raw_int(j().db(), "SELECT COUNT(*) FROM saved_filters WHERE created_at = updated_at"),
            4);
}

TEST_F(SavedFiltersTest, PayloadIsStoredCompactWithSortedKeys) {
  // The sender's spacing and key order are lost on parsing, because nlohmann's default object
  // keeps its keys sorted. Array order and the null survive.
  const json payload = json::parse("{\n  \"b\": 1,\n  \"a\": {\"z\": [1, 2], \"y\": null}\n}");
  ASSERT_TRUE(save_filter(j(), "f", 1, payload, false).has_value());
  EXPECT_EQ(stored_payload("f"), R"({"a":{"y":null,"z":[1,2]},"b":1})");
}

TEST_F(SavedFiltersTest, OverwriteKeepsCreatedAtAndTakesTheNewName) {
  ASSERT_TRUE(save_filter(j(), "STRIKERS", 1, {{"v", 1}}, false).has_value());
  // Plants small known times. Without them the two saves could fall in the same second, and a kept
  // created_at would look the same as a rewritten one.
  raw_exec(j().db(), "UPDATE saved_filters SET created_at = 5, updated_at = 6");

  // Differs from the stored name in case alone, which is enough to collide. The refusal must also
  // leave the old payload in place, as the next check shows.
  auto refused = save_filter(j(), "Strikers", 1, {{"v", 2}}, false);
  EXPECT_EQ(error_of(refused), "name_exists");
  EXPECT_EQ(stored_payload("strikers"), R"({"v":1})");

  auto replaced = save_filter(j(), "Strikers", 1, {{"v", 2}}, true);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(*replaced, (SavedFilterWrite{"Strikers", false}));
  reopen();
  // Still one row: the overwrite changes the existing one, keeps its created_at of 5, moves
  // updated_at on and takes over the new spelling of the name.
  EXPECT_EQ(raw_int(j().db(), "SELECT COUNT(*) FROM saved_filters"), 1);
  EXPECT_EQ(raw_int(j().db(), "SELECT created_at FROM saved_filters"), 5);
  EXPECT_GT(raw_int(j().db(), "SELECT updated_at FROM saved_filters"), 6);
  EXPECT_EQ(load_filter(j(), "STRIKERS")->name, "Strikers");
  EXPECT_EQ(stored_payload("Strikers"), R"({"v":2})");
}

TEST_F(SavedFiltersTest, ChecksComeInTheirOrder) {
  ASSERT_TRUE(save_filter(j(), "Existing", 1, json::object(), false).has_value());
  // "ş" takes two bytes in UTF-8. The last case accepts this name and the one with 201 letters is
  // refused, so the name limit counts characters and not bytes.
  const std::string name200 = repeat("ş", 200);  // 400 bytes
  json huge = json::object();
  huge["k"] = std::string(65529, 'x');  // {"k":"..."} is 65537 bytes
  // The byte 0xFF cannot occur in UTF-8, and nlohmann's default dump throws on such a string. The
  // save has to turn that into invalid_payload instead of letting the exception out.
  json not_utf8 = json::object();
  not_utf8["k"] = std::string("\xff\xfe");
  struct Case {
    std::string name;
    std::int64_t version;
    json payload;
    bool overwrite;
    std::string expected;
  };
  // Several cases carry more than one fault, so the answer shows which check runs first. The blank
  // name wins over version 2 and an array payload, and its U+3000 is trimmed like ASCII space. The
  // name of 201 letters wins over the same two faults. The oversized payload under the taken name
  // "Existing" answers payload_too_large, so size is judged before the name is looked up.
  const Case cases[] = {
      {" \t\u3000", 2, json::array(), false, "name_empty"},
      {"", 1, json::object(), false, "name_empty"},
      {name200 + "ş", 2, json::array(), false, "name_too_long"},
      {"n", 2, {{"a", 1}}, false, "unsupported_version"},
      {"n", 0, {{"a", 1}}, false, "unsupported_version"},
      {"n", 1, json::array({1}), false, "invalid_payload"},
      {"n", 1, "text", false, "invalid_payload"},
      {"n", 1, nullptr, false, "invalid_payload"},
      {"n", 1, not_utf8, false, "invalid_payload"},
      {"Existing", 1, huge, false, "payload_too_large"},
      {" existing ", 1, json::object(), false, "name_exists"},
      {name200, 1, json::object(), false, "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(save_filter(j(), c.name, c.version, c.payload, c.overwrite)), c.expected)
        << c.name.substr(0, 20) << " v" << c.version;
  }
  // "Existing" and the name of 200 letters; the refused cases left no row behind.
  EXPECT_EQ(raw_int(j().db(), "SELECT COUNT(*) FROM saved_filters"), 2);
}

TEST_F(SavedFiltersTest, PayloadLimitIsOnTheCompactText) {
  json exact = json::object();
  // The frame {"k":""} takes 8 bytes, so 8 + 65528 = 65536, the largest size accepted; one more
  // letter in `over` is refused.
  exact["k"] = std::string(65528, 'x');  // exactly 65536 bytes compact
  EXPECT_EQ(error_of(save_filter(j(), "exact", 1, exact, false)), "ok");
  json over = exact;
  over["k"] = std::string(65529, 'x');
  EXPECT_EQ(error_of(save_filter(j(), "over", 1, over, false)), "payload_too_large");
  // Indentation in what the caller sent does not count.
  const json spaced = json::parse("{   \"k\"   :   \"" + std::string(65528, 'y') + "\"   }");
  EXPECT_EQ(error_of(save_filter(j(), "spaced", 1, spaced, false)), "ok");
}

TEST_F(SavedFiltersTest, StoredRowsOfOtherVersionsAndDamagedPayloads) {
  // Written with raw SQL because save_filter would refuse these: version 2, version 0 with an
  // array, and cut-off JSON.
  raw_exec(j().db(), "INSERT INTO saved_filters(name, version, payload, created_at, updated_at) "
                     "VALUES('future', 2, '{\"x\":1}', 1, 1), ('old', 0, '[1]', 1, 1), "
                     "('broken', 1, '{\"x\":', 1, 1)");
  // The brackets balance, so this is well-formed JSON, and it is the depth of 100000 levels that
  // gets it refused.
  raw_exec(j().db(), "INSERT INTO saved_filters(name, version, payload, created_at, updated_at) "
                     "VALUES('deep', 1, '" + std::string(100000, '[') + std::string(100000, ']') +
                         "', 1, 1)");
  auto future = load_filter(j(), "future");
  ASSERT_TRUE(future.has_value());
  // load_filter hands over a newer version as it is; load_compatible_filter is the one that
  // refuses it.
  EXPECT_EQ(future->version, 2);
  EXPECT_EQ(load_compatible_filter(j(), "future").error().code, "incompatible_version");
  auto old = load_compatible_filter(j(), "old");
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->payload, json::array({1}));  // any JSON value loads
  EXPECT_EQ(load_filter(j(), "broken").error().code, "invalid_payload");
  EXPECT_EQ(load_filter(j(), "deep").error().code, "invalid_payload");
  EXPECT_EQ(load_filter(j(), "missing").error().code, "not_found");

  auto list = list_filters(j());
  ASSERT_TRUE(list.has_value());
  // The listing does not judge payloads: "broken" and "deep" appear as compatible although neither
  // loads. The flag follows the version, true for 0 and 1 and false for 2.
  EXPECT_EQ(*list, (std::vector<SavedFilterInfo>{{"broken", 1, 1, true},
                                                 {"deep", 1, 1, true},
                                                 {"future", 2, 1, false},
                                                 {"old", 0, 1, true}}));
  // A damaged row still holds its name, so it takes an overwrite to repair it.
  ASSERT_TRUE(save_filter(j(), "broken", 1, {{"x", 1}}, true).has_value());
  EXPECT_TRUE(load_filter(j(), "broken").has_value());
}

// A payload stored as another kind of value than text (a blob, or a number in a table made
// without the column's text type) is a fault of the database, not a filter of that value.
TEST_F(SavedFiltersTest, PayloadThatIsNotTextIsAStorageError) {
  // The connection must be closed before its file is removed and replaced by one with a different
  // table.
  journal_.reset();
  std::filesystem::remove(path());
  {
    auto db = sqlite_open(path());
    ASSERT_TRUE(db.has_value());
    // The payload column has no declared type on purpose. With TEXT, SQLite would turn 42 and 1.5
    // into text on insert and there would be no number left to refuse.
    raw_exec(db->get(), "CREATE TABLE saved_filters(id INTEGER PRIMARY KEY AUTOINCREMENT, "
                        "name TEXT NOT NULL UNIQUE COLLATE NOCASE, version INTEGER NOT NULL, "
                        "payload NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)");
    raw_exec(db->get(), "INSERT INTO saved_filters(name, version, payload, created_at, updated_at) "
                        "VALUES('number', 1, 42, 1, 1), ('real', 1, 1.5, 1, 1), "
                        "('blob', 1, X'7B7D', 1, 1), ('text', 1, '{}', 1, 1)");
  }
  // Opening has to keep a saved_filters table that already exists, or the untyped column and its
  // rows would be gone.
  reopen();
  // The index is the payload's place in the row being read, counted from 0, so selecting the
  // columns in another order would change these texts.
  const std::pair<const char*, const char*> cases[] = {
      {"number", "invalid column type integer at index 2 (payload), expected text"},
      {"real", "invalid column type real at index 2 (payload), expected text"},
      {"blob", "invalid column type blob at index 2 (payload), expected text"},
  };
  for (const auto& [name, expected] : cases) {
    auto loaded = load_filter(j(), name);
    ASSERT_FALSE(loaded.has_value()) << name;
    EXPECT_EQ(loaded.error().code, expected);
  }
  EXPECT_TRUE(load_filter(j(), "text").has_value());
}

TEST_F(SavedFiltersTest, DeleteTrimsAndIgnoresAsciiCaseOnly) {
  // SQLite's NOCASE folds the 26 ASCII letters alone, so "wINGERS" finds "Wingers" while "şahin"
  // does not find "ŞAHİN".
  for (const char* name : {"Wingers", "ŞAHİN"}) {
    ASSERT_TRUE(save_filter(j(), name, 1, json::object(), false).has_value());
  }
  EXPECT_EQ(delete_filter(j(), "şahin").error().code, "not_found");  // non-ASCII case differs
  ASSERT_TRUE(delete_filter(j(), "  wINGERS ").has_value());
  EXPECT_EQ(delete_filter(j(), "Wingers").error().code, "not_found");
  reopen();
  // "ŞAHİN" remains, and the deletion of "Wingers" held after the reopen.
  EXPECT_EQ(raw_int(j().db(), "SELECT COUNT(*) FROM saved_filters"), 1);
}

TEST_F(SavedFiltersTest, ImportReadsTheExportedShape) {
  // Shape comes before content: version 2 without a payload answers invalid_json, not
  // unsupported_version. The version must be a JSON integer that fits 64 signed bits, so 1.0 and
  // 9223372036854775808, one past the largest, are refused as shape faults, while 3 and -1 pass
  // the reader and fail the version check. Order matters near the end: " Imported " is saved
  // first, so "imported" then meets name_exists.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "invalid_json"},
      {"[1]", "invalid_json"},
      {R"({"name":"a","version":1})", "invalid_json"},
      {R"({"name":"a","version":1.0,"payload":{}})", "invalid_json"},
      {R"({"name":"a","version":9223372036854775808,"payload":{}})", "invalid_json"},
      {R"({"name":7,"version":1,"payload":{}})", "invalid_json"},
      {R"({"version":1,"payload":{}})", "invalid_json"},
      {R"({"name":"a","version":2})", "invalid_json"},
      // A NUL byte after a whole filter, or inside one, is no end of the text.
      {std::string(R"({"name":"nul","version":1,"payload":{}})") + '\0' + " not JSON [[[",
       "invalid_json"},
      {std::string(R"({"name":"nul","version":1,"payload":{)") + '\0' + "}}", "invalid_json"},
      {R"({"name":"a","version":3,"payload":{}})", "unsupported_version"},
      {R"({"name":"a","version":-1,"payload":{}})", "unsupported_version"},
      {R"({"name":"a","version":1,"payload":null})", "invalid_payload"},
      {R"({"name":"  ","version":1,"payload":{}})", "name_empty"},
      {R"( {"extra":true,"name":" Imported ","version":1,"payload":{"b":1,"a":2}} )", "ok"},
      {R"({"name":"imported","version":1,"payload":{}})", "name_exists"},
      // Nested far deeper than any filter: refused while reading, never written out.
      {R"({"name":"deep","version":1,"payload":{"x":)" + std::string(200000, '[') +
           std::string(200000, ']') + "}}",
       "invalid_json"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(error_of(import_filter(j(), text, false)), expected) << text;
  }
  // The unknown key "extra" was ignored, and the payload went through the same compact, sorted
  // writing as a direct save.
  EXPECT_EQ(stored_payload("Imported"), R"({"a":2,"b":1})");
  auto again = import_filter(j(), R"({"name":"imported","version":1,"payload":{}})", true);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, (SavedFilterWrite{"imported", false}));
}

TEST_F(SavedFiltersTest, DatabaseFaultsAnswerTheMessageText) {
  ASSERT_TRUE(save_filter(j(), "kept", 1, json::object(), false).has_value());
  // Another connection holds the file: no busy timeout, so the save fails at once.
  auto other = raw_open(path());
  // Holds the write lock from a second connection, so the save on j() cannot start writing.
  raw_exec(other.get(), "BEGIN EXCLUSIVE");
  auto locked = save_filter(j(), "new", 1, json::object(), false);
  EXPECT_EQ(error_of(locked), "database is locked");
  raw_exec(other.get(), "COMMIT");
  // Counted after the lock is released: "kept" alone, so the failed save left nothing to appear
  // later.
  EXPECT_EQ(raw_int(j().db(), "SELECT COUNT(*) FROM saved_filters"), 1);

  // A damaged row: the version is not an integer.
  raw_exec(other.get(), "INSERT INTO saved_filters(name, version, payload, created_at, "
                        "updated_at) VALUES('bad', 'x', '{}', 1, 1)");
  // One unreadable row fails the whole listing, although "kept" is intact; it is not skipped. The
  // text 'x' could be stored because SQLite keeps a value that it cannot convert to the column's
  // integer type.
  auto list = list_filters(j());
  ASSERT_FALSE(list.has_value());
  EXPECT_NE(list.error().code.find("invalid column type"), std::string::npos);
  auto loaded = load_filter(j(), "bad");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_NE(loaded.error().code.find("invalid column type"), std::string::npos);
}

}  // namespace
}  // namespace fm_core
