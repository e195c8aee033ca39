// export_results, open_exports_dir and import_edit_pack through the dispatcher: the order of
// their checks, the answers' shapes and the files they leave in the exports folder.
#include <fstream>
#include <regex>
#include <sstream>

#include "command_env.hpp"
#include "fm_core/search/export.hpp"

namespace app_lib::testing {
namespace {

namespace fs = std::filesystem;

// The fixed values are part of the expected answers below: the birth date appears in the CSV rows,
// the 120 and the 10s come back as the old values of the import. A club of nullopt makes a free
// agent.
fm_core::Player player(std::string first, std::string last, std::optional<std::string> club) {
  fm_core::Player p;
  p.first_name = std::move(first);
  p.last_name = std::move(last);
  p.birth = "2000-01-01";
  p.birth_year = 2000;
  p.attrs.assign(fm_core::kAttributeCount, 10);
  p.club = std::move(club);
  p.ca = 120;
  return p;
}

// Binary mode keeps the byte order mark and the CRLF line ends as written. A path that cannot be
// opened reads as an empty string, so the caller's comparison fails.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class ExportsCommandsTest : public CommandEnv {
 protected:
  // The defaults are a query without conditions and the one column "team", so a test names just
  // what it varies.
  Answer export_results(const std::string& format, const std::string& lang,
                        Json columns = Json::array({"team"}), Json q = Json::object()) {
    return call("export_results",
                {{"q", q}, {"columns", columns}, {"format", format}, {"lang", lang}});
  }
  fs::path exports() const { return data_dir() / "exports"; }
};

// The calls run from the first check inwards. "CSV" fails although the player list is empty too,
// which shows that the format is looked at first; with "csv" the same empty list answers
// not_connected.
TEST_F(ExportsCommandsTest, ChecksFormatThenPlayersThenFolderThenColumns) {
  EXPECT_EQ(export_results("CSV", "en"), rejected("io_error"));  // before the empty list
  EXPECT_EQ(export_results("xml", "en"), rejected("io_error"));
  EXPECT_EQ(export_results("csv", "en"), rejected("not_connected"));

  load_players({player("Ada", "Berg", std::nullopt)});
  xdg_.set(std::nullopt);
  EXPECT_EQ(export_results("json", "en"), rejected("unknown path"));
  xdg_.set(root_.string());
  EXPECT_EQ(export_results("csv", "en", Json::array({"ca", "birth"})), rejected("unknown_column"));
  // None of the rejected calls may leave the folder behind, so it must not be made before the
  // columns are accepted.
  EXPECT_FALSE(fs::exists(exports()));
}

// The language code is matched exactly: "TR" and "de" both give the English header and "Free
// agent", and "tr" gives the Turkish texts.
TEST_F(ExportsCommandsTest, WritesTheFileAndAnswersPathAndRows) {
  load_players({player("Ada", "Berg", std::nullopt), player("Cem", "Dal", "Ölçek FC")});
  for (const auto& [lang, header, free_agent] :
       {std::tuple{"TR", "First name;Last name;Birth;Team", "Free agent"},
        std::tuple{"de", "First name;Last name;Birth;Team", "Free agent"},
        std::tuple{"tr", "Ad;Soyad;Doğum;Takım", "Serbest"}}) {
    const Answer answer = export_results("csv", lang, Json::array({"team"}), {{"limit", 1}});
    ASSERT_TRUE(answer.ok) << answer.text;
    // ordered_json keeps the key order of the text. The sorted Json type would put "path" before
    // "rows" whatever the answer held, and the check of the first key would prove nothing.
    const auto value = nlohmann::ordered_json::parse(answer.text);
    ASSERT_EQ(value.size(), 2u);
    EXPECT_EQ(value.begin().key(), "path");
    EXPECT_EQ(value["rows"], 2);  // the query's limit plays no part
    const fs::path path = value["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), exports());
    // The name holds a time to the second and no counter, so each pass reads its file before the
    // next export runs.
    EXPECT_TRUE(std::regex_match(path.filename().string(),
                                 std::regex(R"(da27-\d{8}-\d{6}\.csv)")));
    EXPECT_EQ(read_file(path), std::string("\xEF\xBB\xBF") + header + "\r\n" +
                                   "Ada;Berg;2000-01-01;" + free_agent + "\r\n" +
                                   "Cem;Dal;2000-01-01;Ölçek FC\r\n");
  }

  // Unlike the limit, the text condition does apply: "cem" finds Cem whatever the case and leaves
  // out Ada, giving one row of the two players.
  const Answer pack = export_results("json", "en", Json::array({"ca"}), {{"text", "cem"}});
  ASSERT_TRUE(pack.ok) << pack.text;
  const auto value = Json::parse(pack.text);
  EXPECT_EQ(value["rows"], 1);
  const fs::path path = value["path"].get<std::string>();
  EXPECT_EQ(path.extension(), ".json");
  EXPECT_EQ(Json::parse(read_file(path))["players"][0]["ca"], 120);
}

TEST_F(ExportsCommandsTest, OpenExportsDirCreatesTheFolderAndOpensIt) {
  xdg_.set(std::nullopt);
  // With no data folder this command answers io_error, where export_results answers "unknown
  // path", and the opener is not reached.
  EXPECT_EQ(call("open_exports_dir", Json::object()), rejected("io_error"));
  EXPECT_TRUE(opener_->opened.empty());

  xdg_.set(root_.string());
  EXPECT_EQ(call("open_exports_dir", Json::object()), answered("null"));
  EXPECT_TRUE(fs::is_directory(exports()));
  // One entry after two calls: the failed one added nothing.
  EXPECT_EQ(opener_->opened, std::vector<fs::path>{exports()});

  // The folder exists by now, so this io_error comes from the opener alone.
  opener_->fails = true;
  EXPECT_EQ(call("open_exports_dir", Json::object()), rejected("io_error"));
}

TEST_F(ExportsCommandsTest, ImportEditPackAnswersStagedEditsOrOneError) {
  const std::string text =
      R"({"format":"ploverstack/edit-pack","version":1,"players":[)"
      R"({"first_name":"Ada","last_name":"Berg","birth":"2000-01-01","ca":130,"attrs":{"pace":11}}]})";
  // The pack is valid, so the rejection can come only from the missing players.
  EXPECT_EQ(call("import_edit_pack", {{"json", text}}), rejected("not_connected"));

  load_players({player("Ada", "Berg", std::nullopt)});
  // One matched player gives two staged edits, since the report counts players in "matched" and
  // edits in "staged". The attribute comes first although the pack names ca first. Pace goes from
  // 10 to 11 through "display" with a null "value"; ca goes from 120 to 130 through "value" with
  // "expected_old" filled.
  EXPECT_EQ(
      call("import_edit_pack", {{"json", text}}),
      answered(R"({"staged":[)"
               R"({"edit":{"first_name":"Ada","last_name":"Berg","birth":"2000-01-01","attr":"pace","display":11,"kind":"attr","value":null,"expected_old":null},"before":10},)"
               R"({"edit":{"first_name":"Ada","last_name":"Berg","birth":"2000-01-01","attr":"","display":0,"kind":"ca","value":130,"expected_old":120},"before":120}],)"
               R"("report":{"matched":1,"not_found":0,"ambiguous":0,"staged":2,"unchanged":0,"rejected":0,"items":[]}})"));

  EXPECT_EQ(call("import_edit_pack",
                 {{"json", R"({"format":"ploverstack/edit-pack","version":1,"players":[{}]})"}}),
            rejected("invalid_pack: players[0].first_name"));
  // Only the failure is checked here, not the text for an argument of the wrong type.
  EXPECT_EQ(call("import_edit_pack", {{"json", 5}}).ok, false);
}

}  // namespace
}  // namespace app_lib::testing
