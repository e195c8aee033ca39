// Exports: the CSV cell rules, the exact bytes of a CSV table and of an edit pack, header labels,
// file names from a time stamp, and export_query's order of checks and its file replacement.
#include "fm_core/search/export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>

#include <nlohmann/json.hpp>

namespace fm_core {
namespace {

namespace fs = std::filesystem;

// The filled-in player of the pair; the exact-byte tests below depend on its values. pa, est_value
// and contract_start stay unset, so a missing value can be told from the release fee, which is a
// known 0.
Player export_ada() {
  Player p;
  p.addr = 1;
  p.first_name = "Ada";
  p.last_name = "Berg";
  p.birth = "2001-02-03";
  p.birth_year = 2001;
  p.attrs.assign(kAttributeCount, 10);
  p.attrs[0] = 12;  // crossing
  // This name needs both cell rules: the leading equals sign gets an apostrophe, then the
  // semicolon forces quotes. The edit pack keeps the text raw.
  p.club = "=Team;X";
  p.nation_code = "ENG";
  p.positions.assign(kPositionCount, 0);
  // Ratings 20, 18 and 16 sit at indexes 12, 10 and 9, yet the CSV cell reads ST, AM(L), AM(C),
  // which is neither falling rating nor rising index.
  p.positions[12] = 20;  // ST
  p.positions[10] = 18;  // AM(C)
  p.positions[9] = 16;   // AM(L)
  p.wage = 1250000;
  p.release_fee = 0;
  p.contract_end = "2027-06-30";
  p.ca = 150;
  p.hidden.left_foot = 15;
  p.personality.ambition = 14;
  return p;
}

// The sparse player: club, nation code, wage and ca are unset, and the positions list is empty
// instead of full of zeros. The edit pack writes an empty list as null but Ada's zero ratings one
// by one.
Player oneil() {
  Player p;
  p.addr = 2;
  p.first_name = "-5";
  p.last_name = "O\"Neil";
  p.birth = "1999-12-31";
  p.birth_year = 1999;
  p.attrs.assign(kAttributeCount, 10);
  p.est_value = 2500000;
  p.contract_end = "1900-01-01";  // before 1950: not shown
  return p;
}

// Binary mode keeps CRLF pairs and the byte order mark as they are on disk. A file that can't be
// opened yields an empty string, so the caller's comparison fails.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Gives a test its own directory and deletes the whole tree at the end of the scope, also when a
// failed ASSERT returns early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp needs a name ending in six X characters and overwrites them in place, so the pattern
    // has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "export_test.XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload doesn't throw when removal fails; an exception leaving this
    // destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Every column an export accepts: the info columns, then the attributes and the extra values.
std::vector<std::string> every_column() {
  std::vector<std::string> columns = {"team", "nationality", "positions", "ca", "pa",
                                      "contract_end", "wage", "release_fee", "est_value",
                                      "contract_start"};
  // These names come from the tables themselves, so a new attribute joins the tests without an
  // edit, while a new info column has to be typed in above.
  for (const auto& row : ATTRIBUTE_TABLE) columns.emplace_back(row.name);
  for (std::string_view name : EXTRA_VALUE_NAMES) columns.emplace_back(name);
  return columns;
}

// Guarding comes first and looks at the raw text: "=a;b" gains an apostrophe, and its semicolon
// then puts the result in quotes. Quoting first would hide the equals sign behind a quote. A comma
// needs no quotes, as cells are separated by semicolons.
TEST(CsvCell, GuardsFormulasThenQuotes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Smith", "Smith"},
      {"-5", "'-5"},
      {"-", "'-"},
      {"=SUM(A1:A2)", "'=SUM(A1:A2)"},
      {"+44 20", "'+44 20"},
      {"@home", "'@home"},
      {"\tcmd", "'\tcmd"},            // leading TAB is guarded too
      {"\rcmd", "\"'\rcmd\""},        // leading CR: guarded, then quoted for the CR
      {" =x", " =x"},                 // only the very first character counts
      {"\xEF\xBC\x9D" "x", "\xEF\xBC\x9D" "x"},  // full-width equals sign is not a formula
      {"a;b", "\"a;b\""},
      {"6'2", "6'2"},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"=a;b", "\"'=a;b\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"cr\ronly", "\"cr\ronly\""},
      {"a,b", "a,b"},
      {"~1,250,000", "~1,250,000"},
  };
  for (const auto& [input, cell] : cases) EXPECT_EQ(csv_cell(input), cell) << input;
}

TEST(CsvCell, NumbersAndMoney) {
  EXPECT_EQ(format_opt_int(std::nullopt, ""), "");
  EXPECT_EQ(format_opt_int(std::nullopt, "n/a"), "n/a");
  EXPECT_EQ(format_opt_int(-12, "x"), "-12");
  EXPECT_EQ(format_opt_int(0, "x"), "0");
  // Negating this value overflows a signed 64-bit integer, so it catches digit code that flips the
  // sign first.
  EXPECT_EQ(format_opt_int(INT64_MIN, ""), "-9223372036854775808");

  // A missing amount gives an empty cell even with the approximate flag set, not a lone tilde.
  EXPECT_EQ(format_money(std::nullopt, true), "");
  EXPECT_EQ(format_money(0, false), "0");
  EXPECT_EQ(format_money(999, false), "999");
  EXPECT_EQ(format_money(1000, false), "1,000");
  EXPECT_EQ(format_money(1234567, false), "1,234,567");
  EXPECT_EQ(format_money(1250000, true), "~1,250,000");
  EXPECT_EQ(format_money(UINT64_MAX, false), "18,446,744,073,709,551,615");
}

TEST(ExportLabels, LanguagesAndTitleCase) {
  // Each underscore turns into one blank, so "a__b" keeps two. Inside a label the words of, the
  // and on stay lower case.
  const std::pair<std::string, std::string> keys[] = {
      {"long_shots", "Long Shots"},       {"off_the_ball", "Off the Ball"},
      {"command_of_area", "Command of Area"}, {"one_on_ones", "One on Ones"},
      {"free_kick_taking", "Free Kick Taking"}, {"natural_fitness", "Natural Fitness"},
      {"a__b", "A  B"},                   {"_x_", " X "},
      {"\xC3\xA7ok_\xC3\xB6z", "\xC3\x87ok \xC3\x96z"},  // çok_öz: Unicode upper case
  };
  for (const auto& [key, label] : keys) EXPECT_EQ(title_case_key(key), label) << key;

  EXPECT_EQ(header_label("en", "wage"), "Wage (approx.)");
  EXPECT_EQ(header_label("tr", "wage"), "Maaş (yaklaşık)");
  // Language codes match exactly: "TR" and "de" both get English labels. A key without a label
  // falls back to its title-cased form, even in Turkish.
  EXPECT_EQ(header_label("TR", "wage"), "Wage (approx.)");
  EXPECT_EQ(header_label("de", "crossing"), "Crossing");
  EXPECT_EQ(header_label("tr", "controversy"), "Tartışmacılık");
  EXPECT_EQ(header_label("tr", "unknown_key"), "Unknown Key");
}

TEST(ExportColumns, AcceptsInfoAttributeHiddenAndPersonalityKeysOnly) {
  for (const char* key : {"team", "nationality", "positions", "ca", "pa", "contract_end", "wage",
                          "release_fee", "est_value", "contract_start", "crossing",
                          "concentration", "left_foot", "versatility", "adaptability",
                          "controversy"})
    EXPECT_TRUE(is_export_column(key)) << key;
  // The names and the birth date lead each row by themselves and can't be asked for as columns.
  // "nation" and "club" fail because the export keys are "nationality" and "team".
  for (const char* key : {"first_name", "last_name", "birth", "nation", "Crossing", "", "club"})
    EXPECT_FALSE(is_export_column(key)) << key;
}

const std::vector<std::string> kCsvColumns = {"team",    "nationality", "positions",
                                              "ca",      "contract_end", "wage",
                                              "release_fee", "est_value", "crossing",
                                              "left_foot", "controversy"};

TEST(CsvTable, ExactBytesInEnglish) {
  Query q;
  // From this date to Ada's contract end on 2027-06-30 is 29 days, hence the (29d) in her row.
  q.ref_date = "2027-06-01";
  const std::vector<Player> rows = {export_ada(), oneil()};
  // In the second row the six empty cells after Free agent are nationality, positions, ca,
  // contract end, wage and release fee. Hidden and personality values left alone print as 0, not
  // as empty cells. The wage carries a tilde, the estimated value does not.
  EXPECT_EQ(csv_text(rows, q, kCsvColumns, "en"),
            "\xEF\xBB\xBF"
            "First name;Last name;Birth;Team;Nationality;Positions;CA;Contract end;"
            "Wage (approx.);Release fee;Est. value;Crossing;Left Foot;Controversy\r\n"
            "Ada;Berg;2001-02-03;\"'=Team;X\";ENG;ST, AM(L), AM(C);150;2027-06-30 (29d);"
            "~1,250,000;0;;12;15;0\r\n"
            "'-5;\"O\"\"Neil\";1999-12-31;Free agent;;;;;;;2,500,000;10;0;0\r\n");
}

TEST(CsvTable, ExactBytesInTurkish) {
  const std::vector<Player> rows = {oneil()};
  EXPECT_EQ(csv_text(rows, Query{}, std::vector<std::string>{"team", "wage", "crossing"}, "tr"),
            "\xEF\xBB\xBF"
            "Ad;Soyad;Doğum;Takım;Maaş (yaklaşık);Orta Yapma\r\n"
            "'-5;\"O\"\"Neil\";1999-12-31;Serbest;;10\r\n");
}

TEST(CsvTable, ContractEndDaysFromTheReferenceDate) {
  // The count is contract end minus reference date, so a reference ten days past the end gives
  // -10. Without a readable reference the count is left out instead of using today's date, which
  // keeps the result independent of the clock.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"2027-06-01", "2027-06-30 (29d)"},
      {"2027-07-10", "2027-06-30 (-10d)"},
      {"2023-06-30", "2027-06-30 (1461d)"},  // four years with one leap day
      {std::nullopt, "2027-06-30"},
      {"not a date", "2027-06-30"},
  };
  const std::vector<Player> rows = {export_ada()};
  const std::vector<std::string> columns = {"contract_end"};
  for (const auto& [ref, cell] : cases) {
    Query q;
    q.ref_date = ref;
    const std::string text = csv_text(rows, q, columns, "en");
    EXPECT_EQ(text.substr(text.find("\r\n") + 2), "Ada;Berg;2001-02-03;" + cell + "\r\n");
  }
}

TEST(CsvTable, NoRowsAndNoColumns) {
  // The byte order mark is a literal of its own because F is a hex digit: written together, \xBFF
  // would be read as one escape.
  EXPECT_EQ(csv_text({}, Query{}, {}, "en"), "\xEF\xBB\xBF" "First name;Last name;Birth\r\n");
}

TEST(EditPackText, ExactBytes) {
  const std::vector<Player> rows = {export_ada(), oneil()};
  // The repeated crossing and the mixed order leave no trace: keys come out sorted and once. ca
  // and pa land on the player itself, the others in their sections.
  const std::vector<std::string> columns = {"pa",   "crossing", "team", "positions", "left_foot",
                                            "ambition", "crossing", "wage", "ca", "contract_start"};
  // The raw string needs the pack delimiter, since a key such as "AM(C)" holds a parenthesis
  // followed by a quote, which would end a plain raw string.
  EXPECT_EQ(edit_pack_text(rows, columns),
            R"pack({
  "format": "ploverstack/edit-pack",
  "players": [
    {
      "attrs": {
        "crossing": 12
      },
      "birth": "2001-02-03",
      "ca": 150,
      "first_name": "Ada",
      "hidden": {
        "left_foot": 15
      },
      "info": {
        "contract_start": null,
        "positions": {
          "AM(C)": 18,
          "AM(L)": 16,
          "AM(R)": 0,
          "D(C)": 0,
          "D(L)": 0,
          "D(R)": 0,
          "DM": 0,
          "GK": 0,
          "M(C)": 0,
          "M(L)": 0,
          "M(R)": 0,
          "ST": 20,
          "SW": 0,
          "WB(L)": 0,
          "WB(R)": 0
        },
        "team": "=Team;X",
        "wage": 1250000
      },
      "last_name": "Berg",
      "pa": null,
      "personality": {
        "ambition": 14
      }
    },
    {
      "attrs": {
        "crossing": 10
      },
      "birth": "1999-12-31",
      "ca": null,
      "first_name": "-5",
      "hidden": {
        "left_foot": 0
      },
      "info": {
        "contract_start": null,
        "positions": null,
        "team": null,
        "wage": null
      },
      "last_name": "O\"Neil",
      "pa": null,
      "personality": {
        "ambition": 0
      }
    }
  ],
  "version": 1
})pack");
}

TEST(EditPackText, EmptySectionsAndNoRows) {
  EXPECT_EQ(edit_pack_text({}, {}), "{\n  \"format\": \"ploverstack/edit-pack\",\n"
                                    "  \"players\": [],\n  \"version\": 1\n}");
  const std::vector<Player> rows = {export_ada()};
  // With no columns the sections remain as empty objects, while ca and pa are absent, as those
  // keys appear on request.
  EXPECT_EQ(edit_pack_text(rows, {}),
            "{\n  \"format\": \"ploverstack/edit-pack\",\n  \"players\": [\n    {\n"
            "      \"attrs\": {},\n      \"birth\": \"2001-02-03\",\n"
            "      \"first_name\": \"Ada\",\n      \"hidden\": {},\n      \"info\": {},\n"
            "      \"last_name\": \"Berg\",\n      \"personality\": {}\n    }\n  ],\n"
            "  \"version\": 1\n}");
}

// A table large enough to be written in slices on several threads is its header followed by
// each row's own line, in list order, whatever a row's texts hold (quotes, separators, line
// breaks, a formula start, a text of some hundred bytes).
TEST(CsvTable, LargeTableIsEachRowsOwnLineInListOrder) {
  const std::vector<std::string> columns = every_column();
  Query query;
  query.ref_date = "2027-01-15";
  std::vector<Player> rows;
  for (int i = 0; i < 9000; ++i) {
    Player p = i % 3 == 0 ? export_ada() : oneil();
    // For i = 0 the name is -"0 and its cell is "'-""0". The steps 3, 5, 11 and 13 share no
    // factor, so every mix of these row kinds comes up within 2,145 rows.
    p.first_name = (i % 5 == 0 ? "-\"" : "P") + std::to_string(i);
    // For even i the club is a run of quotes that doubling makes twice as long: 300 become 600 in
    // the cell. The CRLF inside it must not pass for the end of a row.
    if (i % 11 == 0) p.club = std::string(300 + i % 50, i % 2 == 0 ? '"' : 'x') + "\r\n;";
    if (i % 13 == 0) p.attrs.resize(i % 40);
    rows.push_back(std::move(p));
  }
  const std::string text = csv_text(rows, query, columns, "en");
  const std::string header = csv_text({}, query, columns, "en");
  std::string expected = header;
  for (const Player& p : rows) {
    // A one-row export repeats the header, so cutting header.size() bytes leaves just that row's
    // line.
    expected += csv_text(std::span<const Player>(&p, 1), query, columns, "en").substr(header.size());
  }
  EXPECT_EQ(text, expected);
}

// Every column at once, checked against the JSON library's own pretty form of the same value:
// sorted keys, two blanks, one member per line.
TEST(EditPackText, MatchesThePrettyFormOfItsOwnValue) {
  const std::vector<std::string> columns = every_column();
  Player short_attrs = export_ada();
  short_attrs.attrs.resize(3);  // values past the list are null
  short_attrs.last_name = "Ça\x01\\ğ";
  const std::vector<Player> rows = {export_ada(), oneil(), short_attrs};
  const std::string text = edit_pack_text(rows, columns);
  const auto value = nlohmann::json::parse(text);
  // nlohmann::json keeps object keys sorted, so printing the parsed value reproduces the text only
  // if key order, indents and escapes match.
  EXPECT_EQ(value.dump(2), text);
  // The round trip would hold for wrong values too, so some are checked by name. Of the three
  // attributes kept, crossing and dribbling are in reach and passing is not.
  EXPECT_EQ(value["players"][2]["attrs"]["passing"], nullptr);
  EXPECT_EQ(value["players"][2]["attrs"]["dribbling"], 10);
  EXPECT_EQ(value["players"][2]["attrs"]["crossing"], 12);
  EXPECT_EQ(value["players"][0]["info"]["release_fee"], 0);
  EXPECT_EQ(value["players"][1]["info"]["contract_end"], nullptr);
}

// A pack large enough to be written in slices on several threads reads as one pass writes it:
// the library's pretty form of its own value, every player once, in list order.
TEST(EditPackText, LargePackIsOnePrettyValueInListOrder) {
  std::vector<Player> rows;
  for (int i = 0; i < 9000; ++i) {
    Player p = i % 3 == 0 ? export_ada() : oneil();
    p.first_name = "P" + std::to_string(i);
    // This changes Ada's rows, where i is a multiple of 21: fifteen position lines shrink to one
    // null, so players differ in length.
    if (i % 7 == 0) p.positions.clear();
    rows.push_back(std::move(p));
  }
  const std::vector<std::string> columns = {"ca", "positions", "team", "crossing", "ambition"};
  const std::string text = edit_pack_text(rows, columns);
  const auto value = nlohmann::json::parse(text);
  EXPECT_EQ(value.dump(2), text);
  // ASSERT stops on a wrong count, as the lookups below could otherwise index past the array.
  ASSERT_EQ(value["players"].size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); i += 997)
    EXPECT_EQ(value["players"][i]["first_name"], rows[i].first_name);
  EXPECT_EQ(value["players"].back()["first_name"], rows.back().first_name);
}

TEST(ExportFileName, UtcDateAndTimeZeroPadded) {
  EXPECT_EQ(timestamped_file_name("da27-", 1772874303, "csv"), "da27-20260307-090503.csv");
  EXPECT_EQ(timestamped_file_name("da27-", 1709251199, "json"), "da27-20240229-235959.json");
  EXPECT_EQ(timestamped_file_name("da27-", 0, "csv"), "da27-19700101-000000.csv");
  // A time before 1970 is held at zero, so it gives the same name as the line above.
  EXPECT_EQ(timestamped_file_name("da27-", -5, "csv"), "da27-19700101-000000.csv");
  EXPECT_EQ(timestamped_file_name("da27-diff-", 1772874303, "csv"),
            "da27-diff-20260307-090503.csv");
}

TEST(ExportQuery, UnknownColumnBeforeAnythingIsWritten) {
  TempDir tmp;
  // Neither level exists yet, so a folder made before the column check would still be there at the
  // end.
  const fs::path exports = tmp.path() / "a" / "exports";
  const std::vector<Player> players = {export_ada()};
  for (const char* bad : {"first_name", "nation", "Crossing"}) {
    const std::vector<std::string> columns = {"ca", bad};
    auto written =
        export_query(players, Query{}, columns, ExportFormat::Csv, "en", exports, 1772874303);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "unknown_column");
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "a"));  // not even the folder was made
}

TEST(ExportQuery, WritesEveryMatchInQueryOrderAndReplacesTheSameName) {
  TempDir tmp;
  const fs::path exports = tmp.path() / "data" / "exports";
  Player cem = export_ada();
  cem.first_name = "Cem";
  cem.last_name = "Aksoy";
  const std::vector<Player> players = {export_ada(), oneil(), cem};
  Query q;
  // Applied to the two sorted matches, this limit and offset would leave Ada's row alone.
  q.limit = 1;   // ignored: every match is exported
  q.offset = 1;  // likewise
  q.team = "team";
  const std::vector<std::string> columns = {"ca"};

  auto written = export_query(players, q, columns, ExportFormat::Csv, "en", exports, 1772874303);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(written->path, exports / "da27-20260307-090503.csv");
  // The player without a club drops out. Aksoy sorts before Berg, so Cem's row comes first
  // although he is last in the list.
  EXPECT_EQ(written->rows, 2u);
  EXPECT_EQ(read_file(written->path),
            "\xEF\xBB\xBF" "First name;Last name;Birth;CA\r\n"
            "Cem;Aksoy;2001-02-03;150\r\nAda;Berg;2001-02-03;150\r\n");

  // The same second again, matching nothing: the file is replaced, no temporary file remains.
  q.team = "nobody";
  written = export_query(players, q, columns, ExportFormat::Csv, "en", exports, 1772874303);
  ASSERT_TRUE(written);
  // No match is a success with zero rows: the header alone is written and the longer earlier
  // content is gone.
  EXPECT_EQ(written->rows, 0u);
  EXPECT_EQ(read_file(written->path), "\xEF\xBB\xBF" "First name;Last name;Birth;CA\r\n");

  written = export_query(players, q, columns, ExportFormat::EditPack, "en", exports, 1772874303);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->path, exports / "da27-20260307-090503.json");
  EXPECT_EQ(read_file(written->path), edit_pack_text({}, columns));
  // The CSV and the JSON file are the two entries; a leftover temporary file would make a third.
  EXPECT_EQ(std::distance(fs::directory_iterator(exports), fs::directory_iterator()), 2);
}

TEST(ExportQuery, FolderOrFileFailureIsIoErrorAndLeavesNoPart) {
  TempDir tmp;
  const std::vector<Player> players = {export_ada()};
  const std::vector<std::string> columns = {"ca"};
  // The exports folder would have to be made inside a regular file.
  std::ofstream(tmp.path() / "plain") << "x";
  // Making a folder below a regular file fails whatever the user's rights, so this also holds when
  // run as root.
  auto written = export_query(players, Query{}, columns, ExportFormat::Csv, "en",
                              tmp.path() / "plain" / "exports", 0);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "io_error");

  // The target name is taken by a folder: the rename fails, the temporary file is removed.
  const fs::path exports = tmp.path() / "exports";
  // This has to be the exact name that time stamp 0 gives, or the rename would succeed.
  fs::create_directories(exports / "da27-19700101-000000.csv");
  written = export_query(players, Query{}, columns, ExportFormat::Csv, "en", exports, 0);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "io_error");
  EXPECT_EQ(std::distance(fs::directory_iterator(exports), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace fm_core
