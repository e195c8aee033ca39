// The saved-filter commands through the dispatcher: answers' exact shapes, the opening of
// journal.db on first use (and again after a failed first try), and each command's errors.
// The store's own checks are covered by the core tests.
#include <regex>

#include "command_env.hpp"

namespace app_lib::testing {
namespace {

class FiltersCommandsTest : public CommandEnv {
 protected:
  // The defaults make a plain first save: version 1, and a name already in use is refused. The
  // version comes last here, after the overwrite flag.
  Answer save(const std::string& name, const Json& payload, bool overwrite = false,
              std::int64_t version = 1) {
    return call("filter_save", {{"name", name}, {"version", version}, {"payload", payload},
                                {"overwrite", overwrite}});
  }
};

// All calls go to the same app, so this shows that a failed opening is not remembered: once the
// folder can be found, the next command opens the journal without a restart.
TEST_F(FiltersCommandsTest, JournalOpensOnFirstUseAfterAFailedTry) {
  xdg_.set(std::nullopt);  // and HOME is cleared: no application-data folder
  EXPECT_EQ(call("filters_list", Json::object()), rejected("unknown path"));
  EXPECT_EQ(call("filter_import", {{"json", "not json"}, {"overwrite", false}}),
            rejected("unknown path"));  // the journal is opened before the text is read
  // The connection stays empty after both failures, which leaves the next command free to try
  // again.
  EXPECT_FALSE(app_->state<Ctx>().journal_conn.has_value());

  xdg_.set(root_.string());
  EXPECT_EQ(call("filters_list", Json::object()), answered("[]"));
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "journal.db"));
  // The lock is free again once a command has answered.
  EXPECT_TRUE(app_->state<Ctx>().journal_mutex.try_lock());
  // The try_lock above took the mutex for this thread. It has to be given back, or a later command
  // would wait for it forever.
  app_->state<Ctx>().journal_mutex.unlock();
}

TEST_F(FiltersCommandsTest, SaveListGetOverwriteAndDelete) {
  // The name is trimmed before it is stored, and the answer shows the trimmed form.
  EXPECT_EQ(save("  beta ", {{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}}),
            answered(R"({"name":"beta","created":true})"));
  EXPECT_EQ(save("alpha2", Json::object()), answered(R"({"name":"alpha2","created":true})"));
  EXPECT_EQ(save("Alpha", Json::object()), answered(R"({"name":"Alpha","created":true})"));
  // Names are compared without regard to case, so "BETA" collides with "beta" while overwrite is
  // false.
  EXPECT_EQ(save("BETA", Json::object()), rejected("name_exists"));

  const Answer list = call("filters_list", Json::object());
  ASSERT_TRUE(list.ok);
  // The time of the update comes from the clock, so the pattern takes any digits there and fixes
  // the rest of the row.
  const std::regex row(
      R"re(\{"name":"(Alpha|alpha2|beta)","version":1,"updated_at":[0-9]+,"compatible":true\})re");
  // Drops the outer brackets of the array, leaving the rows and the commas between them.
  const std::string rows = list.text.substr(1, list.text.size() - 2);
  // Exactly three rows. Stopping at the first closing brace works because a row holds no nested
  // object.
  EXPECT_TRUE(std::regex_match(rows, std::regex(R"re((\{[^}]*\}),(\{[^}]*\}),(\{[^}]*\}))re")))
      << list.text;
  std::smatch m;
  std::string rest = rows;
  std::vector<std::string> names;
  // Each turn takes the name of the next matching row and goes on after it. A row of another shape
  // is skipped, which leaves the list of names too short for the comparison below.
  while (std::regex_search(rest, m, row)) {
    names.push_back(m[1]);
    rest = m.suffix();
  }
  // The names were saved as beta, alpha2, Alpha, so this is not the order of saving.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha2", "beta"}));

  // Keys come back in ascending order, whatever order they were sent in.
  const std::string beta = R"({"name":"beta","version":1,"payload":{"a":{"b":3,"y":2},"z":1}})";
  // Lookup trims and ignores case as saving does, but the answer carries the stored spelling.
  EXPECT_EQ(call("filter_get", {{"name", " BETA "}}), answered(beta));
  EXPECT_EQ(call("filter_get_raw", {{"name", "beta"}}), answered(beta));

  // Overwriting also takes over the new spelling: the row found as "beta" is called "Beta" from
  // here on, and "created" is false because no row was added.
  EXPECT_EQ(save(" Beta", {{"n", 1}}, true), answered(R"({"name":"Beta","created":false})"));
  EXPECT_EQ(call("filter_get", {{"name", "beta"}}),
            answered(R"({"name":"Beta","version":1,"payload":{"n":1}})"));

  EXPECT_EQ(call("filter_delete", {{"name", " bEtA\t"}}), answered("null"));
  // Deleting a name that is gone is an error, not a silent success.
  EXPECT_EQ(call("filter_delete", {{"name", "beta"}}), rejected("not_found"));
  EXPECT_EQ(call("filter_get", {{"name", "beta"}}), rejected("not_found"));
  EXPECT_EQ(call("filter_get_raw", {{"name", "beta"}}), rejected("not_found"));
}

TEST_F(FiltersCommandsTest, StoredNewerVersionIsOnlyReadRaw) {
  // The insert below needs this call: until a command has opened the journal, journal_conn is
  // empty and must not be dereferenced.
  ASSERT_EQ(call("filters_list", Json::object()), answered("[]"));  // opens the journal
  {
    fm_core::Journal& journal = *app_->state<Ctx>().journal_conn;
    // The row goes in through SQL because filter_save refuses version 2. The 7 is the updated_at
    // that the list must show.
    ASSERT_EQ(sqlite3_exec(journal.db(),
                           "INSERT INTO saved_filters(name, version, payload, created_at, "
                           "updated_at) VALUES ('Next', 2, '{\"k\":true}', 5, 7)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  EXPECT_EQ(call("filter_get", {{"name", "next"}}), rejected("incompatible_version"));
  EXPECT_EQ(call("filter_get_raw", {{"name", "next"}}),
            answered(R"({"name":"Next","version":2,"payload":{"k":true}})"));
  // The newer row is still listed, marked as not compatible, so a caller can see it before trying
  // to read it.
  EXPECT_EQ(call("filters_list", Json::object()),
            answered(R"([{"name":"Next","version":2,"updated_at":7,"compatible":false}])"));
}

// A journal.db made by another program, whose saved_filters columns have no declared type: a
// stored number is a fault of the database, answered with the storage error, never as a filter.
TEST_F(FiltersCommandsTest, ColumnsThatAreNotTextAnswerTheStorageError) {
  // SQLite creates a missing database file but not its folder. No command has run yet, so the
  // first one finds this file instead of making its own.
  std::filesystem::create_directories(data_dir());
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_dir() / "journal.db").c_str(), &db), SQLITE_OK);
    // A column without a declared type has no text affinity, so 42 and 7 stay integers. In a TEXT
    // column SQLite would turn them into '42' and '7', and the fault would not arise.
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TABLE saved_filters(id INTEGER PRIMARY KEY AUTOINCREMENT, "
                           "name NOT NULL UNIQUE COLLATE NOCASE, version INTEGER NOT NULL, "
                           "payload NOT NULL, created_at INTEGER NOT NULL, "
                           "updated_at INTEGER NOT NULL);"
                           "INSERT INTO saved_filters(name, version, payload, created_at, "
                           "updated_at) VALUES ('number', 1, 42, 1, 1), (7, 1, '{}', 1, 1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // The index is the column's place in the query's result, counted from 0: name is 0 and payload
  // is 2.
  const std::string payload = "invalid column type integer at index 2 (payload), expected text";
  EXPECT_EQ(call("filter_get", {{"name", "number"}}), rejected(payload));
  EXPECT_EQ(call("filter_get_raw", {{"name", "number"}}), rejected(payload));
  // The name 7 fails the whole list; the row is not left out.
  EXPECT_EQ(call("filters_list", Json::object()),
            rejected("invalid column type integer at index 0 (name), expected text"));
}

TEST_F(FiltersCommandsTest, SaveErrorsInTheirOrder) {
  const std::string long_name(201, 'x');
  // Most cases break several rules at once, and the code that comes back shows which check runs
  // first. The blank name wins over version 9 and payload 5, and version 2 wins over payload 5.
  // The last payload has 65536 letters, 65546 bytes with its key and punctuation. The saves run
  // while the array is built, before the loop compares anything.
  const std::pair<Answer, std::string> cases[] = {
      {save(" \t", 5, false, 9), "name_empty"},
      {save(long_name, 5, false, 9), "name_too_long"},
      {save("ok", 5, false, 2), "unsupported_version"},
      {save("ok", Json::array(), false, 1), "invalid_payload"},
      {save("ok", {{"big", std::string(65536, 'a')}}, false, 1), "payload_too_large"},
  };
  for (const auto& [answer, code] : cases) EXPECT_EQ(answer, rejected(code));
  EXPECT_EQ(call("filters_list", Json::object()), answered("[]"));  // nothing was written

  // A missing key is reported while the arguments are read. The flag has no default in the
  // command, unlike in the helper above.
  EXPECT_EQ(call("filter_save", {{"name", "x"}, {"version", 1}, {"payload", Json::object()}}),
            rejected("invalid args `overwrite` for command `filter_save`: "
                     "command filter_save missing required key overwrite"));
}

TEST_F(FiltersCommandsTest, ImportErrorsThenSaves) {
  // The shape is checked before the values: version 2 without a payload is invalid_json, while
  // version 3 with one is unsupported_version. A null payload counts as present and is refused
  // later, as invalid_payload. A version of 1.0 is no integer. The last text nests 100000 arrays
  // and must be refused without exhausting the stack.
  const std::pair<std::string, std::string> cases[] = {
      {"nope", "invalid_json"},
      {"[]", "invalid_json"},
      {R"({"name":"a","version":1})", "invalid_json"},
      {R"({"name":"a","version":1.0,"payload":{}})", "invalid_json"},
      {R"({"name":5,"version":1,"payload":{}})", "invalid_json"},
      {R"({"name":"a","version":2})", "invalid_json"},
      {R"({"name":"a","version":3,"payload":{}})", "unsupported_version"},
      {R"({"name":"a","version":1,"payload":null})", "invalid_payload"},
      {R"({"name":"  ","version":1,"payload":{}})", "name_empty"},
      {"{\"name\":\"a\",\"version\":1,\"payload\":" + std::string(100000, '[') +
           std::string(100000, ']') + "}",
       "invalid_json"},
  };
  for (const auto& [text, code] : cases)
    EXPECT_EQ(call("filter_import", {{"json", text}, {"overwrite", false}}), rejected(code))
        << text.substr(0, 60);

  // The name has spaces to trim, and the extra key "x" is ignored.
  const std::string exported = R"({"name":" Keep ","version":1,"payload":{"q":{"min_ca":120}},"x":0})";
  EXPECT_EQ(call("filter_import", {{"json", exported}, {"overwrite", false}}),
            answered(R"({"name":"Keep","created":true})"));
  EXPECT_EQ(call("filter_import", {{"json", exported}, {"overwrite", false}}),
            rejected("name_exists"));
  EXPECT_EQ(call("filter_import", {{"json", exported}, {"overwrite", true}}),
            answered(R"({"name":"Keep","created":false})"));
  // The payload comes back whole and "x" has not been stored.
  EXPECT_EQ(call("filter_get", {{"name", "keep"}}),
            answered(R"({"name":"Keep","version":1,"payload":{"q":{"min_ca":120}}})"));
}

}  // namespace
}  // namespace app_lib::testing
