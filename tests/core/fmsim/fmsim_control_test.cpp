// fmsim_control_test.cpp — the simulator's command answers, in process: one line each, identities
// in both forms (blanks, empty last names, duplicates), hex forms, and refusals of bad commands.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "control.hpp"
#include "world_json.hpp"

namespace {

using nlohmann::json;

// One game serves the whole suite: it is started before the first test and deleted after the last,
// so a date set or bytes written by one test stay visible to the next. The ask helper passes a
// line to answer_command and keeps only the text, which is why the quit flag is checked by a
// direct call.
class FmsimControl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    json twin = {{"first_name", "Juan Pablo"}, {"last_name", "de la Fuente"}, {"birth", "2000-05-06"},
                 {"contract", {{"start", "2024-07-01"}, {"end", "2027-06-30"}}}};
    json single = {{"first_name", "Caio"}, {"last_name", ""}, {"birth", "2003-03-03"}};
    // release() gives up ownership to a raw static pointer, so TearDownTestSuite has to delete it.
    game_ = fmsim::Game::start(fmsim::world_from_json(json{{"players", json::array({twin, twin, single})}}), fmsim::GameOptions{}).release();
  }
  static void TearDownTestSuite() {
    delete game_;
    game_ = nullptr;
  }
  static std::string ask(const std::string& line) { return fmsim::answer_command(*game_, line).line; }
  static fmsim::Game* game_;
};
fmsim::Game* FmsimControl::game_ = nullptr;

TEST_F(FmsimControl, AnswersMatchTheirShape) {
  const std::string addr = "0x[0-9a-f]+";
  struct Case {
    const char* command;
    std::string pattern;
  };
  // Each pattern must match the whole answer, so a second address would fail the single-player
  // rows and a missing one would fail the twins. The refused numbers sit just past a limit:
  // 1048577 is one above the longest read, and eighteen f digits need 72 bits where an address has
  // 64.
  const Case cases[] = {
      {"addr [\"Juan Pablo\",\"de la Fuente\",\"2000-05-06\"]", "ok " + addr + " " + addr},  // both twins
      {"contract [\"Juan Pablo\",\"de la Fuente\",\"2000-05-06\"]", "ok " + addr + " " + addr},
      {"addr [\"Caio\",\"\",\"2003-03-03\"]", "ok " + addr},
      {"contract [\"Caio\",\"\",\"2003-03-03\"]", "ok 0x0"},
      {"  addr\t[\"Caio\",\"\",\"2003-03-03\"]  \r", "ok " + addr},
      {"addr Juan Pablo de la Fuente 2000-05-06", "error usage: .*"},
      {"addr [\"Caio\",\"\",2003]", "error usage: .*"},
      {"addr [\"Caio\"", "error usage: .*"},
      {"addr Caio x 2003-03-03", "error not_found"},
      {"read 0x0 0", "ok "},
      {"read 1 1048577", "error length above 1048576"},
      {"read 1 -1", "error usage: .*"},
      {"read ffffffffffffffffff 1", "error usage: .*"},
      {"write 1 0", "error usage: .*"},
      {"write 1 0g", "error usage: .*"},
      {"date 2024-02-29", "ok 2024-02-29"},
      {"date 2023-02-29", "error not a date: 2023-02-29"},
      {"date", "error usage: .*"},
      {"info", "ok \\{.*\"players\":3.*\\}"},
      {"QUIT", "error unknown command \"QUIT\""},
      {"   ", "error empty command"},
  };
  for (const Case& c : cases) {
    std::string answer = ask(c.command);
    EXPECT_TRUE(std::regex_match(answer, std::regex(c.pattern))) << c.command << " -> " << answer;
    EXPECT_EQ(answer.find('\n'), std::string::npos);
  }
  EXPECT_TRUE(fmsim::answer_command(*game_, "quit").quit);
}

TEST_F(FmsimControl, WriteThenReadRoundTrips) {
  // Dropping the three characters of "ok " leaves one address, because only one player has this
  // identity.
  std::string found = ask("addr [\"Caio\",\"\",\"2003-03-03\"]").substr(3);
  std::uint64_t player = std::stoull(found, nullptr, 16);
  char at[32];
  // The address is printed without a prefix, so the write tests bare hex and the first read tests
  // an upper-case 0X.
  std::snprintf(at, sizeof at, "%llx", static_cast<unsigned long long>(player + 351));
  // The answer counts bytes, not digits: 5F0A is two bytes, and it reads back in lower case.
  EXPECT_EQ(ask(std::string("write ") + at + " 5F0A"), "ok 2");
  EXPECT_EQ(ask(std::string("read 0X") + at + " 2"), "ok 5f0a");
  EXPECT_EQ(ask(std::string("read ") + at + " 0"), "ok ");
}

}  // namespace
