// Command dispatch: name recognition, argument decoding with its rejection texts (fields given
// twice in a request body included), where a command runs, and how a body's answer, error or
// exception reaches the front end.
#include "app/dispatch.hpp"
#include "app/startup.hpp"
#include "host/request_rules.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

namespace app_lib {
namespace {

using namespace std::chrono_literals;

// In both outcomes json_text holds JSON text: the value when ok is true, otherwise the rejection
// as a quoted JSON string. Code that builds an Answer by hand has to quote its message as well,
// since rejection() parses it.
struct Answer {
  bool ok = false;
  std::string json_text;
};

// A responder whose answer can be waited for.
struct Probe {
  // The order of the members matters: they are initialised as declared, and future takes its
  // shared state from promise. The responder captures this, so a Probe has to stay where it was
  // built and live until the command has answered.
  std::promise<Answer> promise;
  std::future<Answer> future = promise.get_future();
  std::shared_ptr<shell::Responder> responder =
      std::make_shared<shell::CallbackResponder>([this](bool ok, std::string text) {
        // A promise takes one value, so a second answer to the same Probe makes set_value throw
        // instead of replacing the first.
        promise.set_value({ok, std::move(text)});
      });

  // Polls with a zero timeout and leaves the future untouched, so wait() can still be called
  // afterwards.
  bool answered_now() { return future.wait_for(0s) == std::future_status::ready; }
  // May be called once per Probe, because get() uses the future up. After 30 seconds without an
  // answer it returns a rejection instead of hanging the run; its text carries its own quotes so
  // that rejection() can parse it.
  Answer wait() {
    if (future.wait_for(30s) != std::future_status::ready) return {false, "\"no answer\""};
    return future.get();
  }
};

// The program's own assembly (every shared state, the dispatcher), so that bodies can run; the
// bodies that store something write into a temporary application-data folder.
std::unique_ptr<shell::App> make_app() {
  // The variable is set before the application is assembled, so that the bodies' data lands under
  // the temporary folder. It stays set for the rest of the process, and the folder has one fixed
  // name and is not emptied here, so the applications built in this file share what is stored in
  // it.
  const std::string data = ::testing::TempDir() + "dispatch_test_data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  return assemble_shell(StartupEnv{}).build(shell::AppConfig{});
}

// Calls through the shell as the front end does and waits for the answer.
Answer call(shell::App& app, const std::string& name, const Json& args) {
  // The Probe lives on this stack frame; waiting below keeps it alive while a task command is
  // still working towards its answer.
  Probe probe;
  app.invoke(name, args, probe.responder);
  return probe.wait();
}

// Turns both outcomes into one comparable string. A success gets the prefix "resolved: ", so a
// command that wrongly succeeds shows its value in the failure message and cannot be taken for the
// expected rejection. A rejection that is not a JSON string makes the parse or the conversion
// throw, which fails the test.
std::string rejection(const Answer& a) {
  return a.ok ? "resolved: " + a.json_text : Json::parse(a.json_text).get<std::string>();
}

// The 45 names, written out here independently of the table.
const std::vector<std::string> kUiCommands = {
    "search",        "uids_by_name",  "attributes",       "team_names",      "graphics_status",
    "journal_list",  "filters_list",  "filter_get",       "filter_get_raw",  "filter_save",
    "filter_delete", "filter_import", "open_exports_dir", "import_edit_pack"};
// These 31 names and the 14 above make up the 45. A new command has to be entered in the list that
// matches where it runs, and the counts in the table test have to follow.
const std::vector<std::string> kTaskCommands = {"connect",
                                                "connection_status",
                                                "refresh_players",
                                                "my_club",
                                                "set_my_club",
                                                "game_date",
                                                "snapshot_take",
                                                "snapshot_list",
                                                "snapshot_rename",
                                                "snapshot_delete",
                                                "snapshot_setting_get",
                                                "snapshot_setting_set",
                                                "snapshot_diff_player",
                                                "snapshot_diff",
                                                "snapshot_diff_export",
                                                "export_results",
                                                "ca_model_info",
                                                "fair_price",
                                                "radar",
                                                "squad_gap",
                                                "similar_players",
                                                "projection",
                                                "preview_apply",
                                                "apply_edits",
                                                "bulk_plan",
                                                "undo",
                                                "contract_get",
                                                "contract_preview",
                                                "contract_apply",
                                                "contract_undo",
                                                "graphics_set"};

// Compares the table with the two lists in both directions: the sizes agree, no name occurs twice
// in the table, and each listed name is found with the expected place to run. A renamed, dropped
// or moved command therefore fails here by name.
TEST(DispatchNames, TableHoldsTheFortyFiveCommandsWhereTheyRun) {
  // Checks the handwritten lists first, so that a name forgotten there is not mistaken for a fault
  // in the table.
  ASSERT_EQ(kUiCommands.size() + kTaskCommands.size(), 45u);
  const CommandTable& table = command_table();
  ASSERT_EQ(table.size(), 45u);
  std::set<std::string> seen;
  for (const auto& spec : table) seen.insert(std::string(spec.name));
  EXPECT_EQ(seen.size(), 45u);
  for (const auto& name : kUiCommands) {
    const CommandSpec* spec = find_command(table, name);
    // Has to be an assertion that ends the test, because the next line dereferences the pointer.
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_EQ(spec->runs, Runs::Ui) << name;
  }
  for (const auto& name : kTaskCommands) {
    const CommandSpec* spec = find_command(table, name);
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_EQ(spec->runs, Runs::Task) << name;
  }
}

// Sends each command an empty object. Those with required arguments answer with an argument error
// and the others run their real bodies; either is accepted, as the one answer ruled out is the
// shell's own for a name nobody handled.
TEST(DispatchNames, EveryCommandIsHandledAndAnsweredOnce) {
  auto app = make_app();
  std::vector<std::string> all = kUiCommands;
  all.insert(all.end(), kTaskCommands.begin(), kTaskCommands.end());
  for (const auto& name : all) {
    const Answer a = call(*app, name, Json::object());
    EXPECT_NE(rejection(a), "Command " + name + " not found") << name;
  }
}

TEST(DispatchNames, NamesThatAreNotCommandsAreLeftToTheShell) {
  auto app = make_app();
  // Near misses of real names: other case, stray spaces, the empty string, a prefix and added
  // endings. The string built with length 7 keeps its NUL character, so a comparison that stopped
  // at the NUL would wrongly take it for search.
  const std::vector<std::string> names = {"Search",
                                          "search ",
                                          " search",
                                          "",
                                          "abc",
                                          "sear",
                                          "snapshot_diff_export_",
                                          std::string("search\0", 7),
                                          "snapshot_diff_exporT",
                                          "graphics_statuses_x"};
  for (const auto& name : names) {
    Probe probe;
    // Returning false hands the name back to the shell. The responder must then be unused, because
    // the shell gives the answer itself; the last check in this loop goes through invoke to see
    // that answer.
    EXPECT_FALSE(dispatch_command(*app, name, Json::object(), probe.responder)) << name;
    EXPECT_FALSE(probe.answered_now()) << name;
    EXPECT_EQ(rejection(call(*app, name, Json::object())), "Command " + name + " not found");
  }
}

// expected is compared with the output of rejection(), so a case that should succeed is written
// with the "resolved: " prefix.
struct ArgCase {
  std::string command;
  Json args;
  std::string expected;
};

// Runs each case through the shell with the real table and bodies. An expected text starting with
// "invalid args" means that decoding stopped the call; a short code such as not_found or
// invalid_years means that the arguments were accepted and the body refused.
TEST(DispatchArgs, FaultsAreRejectedWithTheKeyTheCommandAndTheReason) {
  // A required argument given as null gets the same text as an absent one, and so does one under
  // another spelling: player_id does not count as playerId.
  const auto missing = [](const std::string& key, const std::string& cmd) {
    return "invalid args `" + key + "` for command `" + cmd + "`: command " + cmd +
           " missing required key " + key;
  };
  // The reason separates a wrong type from a value out of range: for a u8, the integer 256 is an
  // invalid value, while a string given for an i64 is an invalid type.
  const auto bad = [](const std::string& key, const std::string& cmd, const std::string& why) {
    return "invalid args `" + key + "` for command `" + cmd + "`: " + why;
  };
  // The numbers sit on the edges of their types. 9223372036854775808 is one above the largest i64
  // and is refused, while the smallest i64, written as a subtraction because its digits alone
  // overflow the literal, reaches the body. For u32, 4294967296 is refused and 4294967295 passes.
  // 18446744073709551616 is one above the largest u64, so the parser already delivers it as
  // floating point and the reason names that type. Floating point is refused even for whole values
  // such as 1.0.
  const std::vector<ArgCase> cases = {
      {"search", Json::object(), missing("q", "search")},
      {"search", {{"q", nullptr}}, missing("q", "search")},
      {"snapshot_rename", {{"name", "x"}}, missing("id", "snapshot_rename")},
      {"snapshot_rename", {{"id", 1}, {"name", nullptr}}, missing("name", "snapshot_rename")},
      {"snapshot_rename",
       {{"id", "1"}, {"name", "x"}},
       bad("id", "snapshot_rename", "invalid type: string \"1\", expected i64")},
      {"snapshot_rename",
       {{"id", 1}, {"name", 7}},
       bad("name", "snapshot_rename", "invalid type: integer `7`, expected a string")},
      {"snapshot_delete",
       {{"id", 9223372036854775808ull}},
       bad("id", "snapshot_delete", "invalid value: integer `9223372036854775808`, expected i64")},
      {"snapshot_delete", {{"id", -9223372036854775807ll - 1}}, "not_found"},
      {"squad_gap",
       {{"team", "A"}, {"years", 256}},
       bad("years", "squad_gap", "invalid value: integer `256`, expected u8")},
      // Values the readers accept reach the body, which checks their range itself.
      {"squad_gap", {{"team", "A"}, {"years", 6}}, "invalid_years"},
      {"projection",
       {{"playerId", 1}, {"years", 4294967296ull}},
       bad("years", "projection", "invalid value: integer `4294967296`, expected u32")},
      {"projection", {{"playerId", 1}, {"years", 4294967295ull}}, "not_connected"},
      {"fair_price",
       {{"playerId", -1}},
       bad("playerId", "fair_price", "invalid value: integer `-1`, expected u64")},
      {"fair_price",
       {{"playerId", 1.0}},
       bad("playerId", "fair_price", "invalid type: floating point `1.0`, expected u64")},
      {"fair_price", Json::parse(R"({"playerId": 1e2})"),
       bad("playerId", "fair_price", "invalid type: floating point `100.0`, expected u64")},
      {"fair_price", Json::parse(R"({"playerId": 18446744073709551616})"),
       bad("playerId", "fair_price",
           "invalid type: floating point `18446744073709551616.0`, expected u64")},
      {"fair_price", {{"player_id", 1}}, missing("playerId", "fair_price")},
      {"snapshot_setting_set",
       {{"autoOnConnect", "true"}},
       bad("autoOnConnect", "snapshot_setting_set",
           "invalid type: string \"true\", expected a boolean")},
      {"undo",
       {{"entryIds", {1, "x"}}, {"confirmed", true}},
       bad("entryIds", "undo", "invalid type: string \"x\", expected i64")},
      {"undo",
       {{"entryIds", 5}, {"confirmed", true}},
       bad("entryIds", "undo", "invalid type: integer `5`, expected a sequence")},
      {"undo", {{"entryIds", Json::array()}}, missing("confirmed", "undo")},
      {"export_results",
       {{"q", Json::object()}, {"columns", {"name", false}}},
       bad("columns", "export_results", "invalid type: boolean `false`, expected a string")},
      {"filter_save",
       {{"name", "n"}, {"version", 1}, {"payload", nullptr}, {"overwrite", true}},
       missing("payload", "filter_save")},
      {"set_my_club",
       {{"club", 5}},
       bad("club", "set_my_club", "invalid type: integer `5`, expected a string")},
      {"bulk_plan",
       {{"q", Json::object()}, {"rules", Json::array()}, {"expectedGen", -1}},
       bad("expectedGen", "bulk_plan", "invalid value: integer `-1`, expected u64")},
      // Arguments that are not an object count as an object without keys.
      {"snapshot_delete", Json::array({1}), missing("id", "snapshot_delete")},
      {"snapshot_delete", "id", missing("id", "snapshot_delete")},
      {"snapshot_delete", nullptr, missing("id", "snapshot_delete")},
      {"journal_list", Json::array({"x"}), "resolved: []"},
      // The first failing argument in table order decides.
      {"snapshot_rename",
       {{"id", "x"}, {"name", 1}},
       bad("id", "snapshot_rename", "invalid type: string \"x\", expected i64")},
  };
  // One application serves all the cases. Those that reach a body count on no game being connected
  // and on the requested snapshot not existing, so a case added here must not change that for the
  // ones after it.
  auto app = make_app();
  for (const auto& c : cases)
    EXPECT_EQ(rejection(call(*app, c.command, c.args)), c.expected)
        << c.command << " " << c.args.dump();
}

// Calls with the arguments as the host reads them from a request body, repeated keys noted.
Answer call_with_body(shell::App& app, const std::string& name, const std::string& body) {
  // The repeats have to arrive as text, because a Json object built in the test holds one value
  // per key and would lose them. If the host cannot read the body, its error becomes a rejected
  // Answer and no command is invoked.
  auto args = host::call_arguments(name, body);
  if (!args) return {false, Json(args.error().text()).dump()};
  Probe probe;
  app.invoke(name, std::move(*args), probe.responder);
  return probe.wait();
}

// A field given twice is refused by the identity, contract edit, graphics Patch and DiffQuery
// readers, wherever they sit in the arguments; every other reader keeps the last value.
TEST(DispatchArgs, RecordFieldsGivenTwiceAreRefusedByTheirReaders) {
  // A marker that the loop below recognises by comparison; it is never expected as an answer.
  static const std::string kPassesTheReader = "(any answer but an argument error)";
  // The message names the top-level argument and the repeated field, not the path between them: a
  // second last_name inside the identity of an edit is reported under edits.
  const auto twice = [](const std::string& key, const std::string& cmd, const std::string& field) {
    return "invalid args `" + key + "` for command `" + cmd + "`: duplicate field `" + field + "`";
  };
  // The braces are left out so that a case can put a repeated field before or after these three.
  // In contract_get, for instance, "birth":"x" comes first and the birth in this text is the
  // repeat.
  const std::string ada = R"("first_name":"Ada","last_name":"L","birth":"2000-01-01")";
  const struct {
    std::string command, body, expected;
  } cases[] = {
      {"refresh_players", R"({"identities":[{)" + ada + R"(},{"first_name":"A",)" + ada + "}]}",
       twice("identities", "refresh_players", "first_name")},
      {"contract_get", R"({"identity":{"birth":"x",)" + ada + "}}",
       twice("identity", "contract_get", "birth")},
      {"uids_by_name", R"({"keys":[["a","b","c"],{"last_name":"x",)" + ada + "}]}",
       twice("keys", "uids_by_name", "last_name")},
      {"snapshot_diff_player", R"({"a":1,"b":2,"identity":{)" + ada + R"(,"birth":"y"}})",
       twice("identity", "snapshot_diff_player", "birth")},
      {"contract_preview",
       R"({"edits":[{"identity":{)" + ada + R"(},"field":"wage","value":1,"field":"end"}]})",
       twice("edits", "contract_preview", "field")},
      {"contract_apply",
       R"({"confirmed":false,"edits":[{"identity":{)" + ada +
           R"(,"last_name":"M"},"field":"wage","value":1}]})",
       twice("edits", "contract_apply", "last_name")},
      {"preview_apply",
       R"({"edits":[],"options":{"ca_override":[{"ca":1,"identity":{)" + ada +
           R"(,"first_name":"B"}}]}})",
       twice("options", "preview_apply", "first_name")},
      {"graphics_set", R"({"settings":{"enabled":true,"enabled":false}})",
       twice("settings", "graphics_set", "enabled")},
      {"snapshot_diff", R"({"a":1,"b":2,"q":{"tab":"changed","limit":5,"limit":6}})",
       twice("q", "snapshot_diff", "limit")},
      {"snapshot_diff_export", R"({"a":1,"b":2,"q":{"tab":"added","tab":"removed"}})",
       twice("q", "snapshot_diff_export", "tab")},
      // Keys the record does not know, repeats in other readers and repeated arguments pass
      // (an answer is compared up to the expected text's length; kPassesTheReader: any answer but
      // the refusal, since a game another test runs beside this one may be reachable or not).
      {"refresh_players", R"({"identities":[{"x":1,"x":2,)" + ada + "}]}", kPassesTheReader},
      {"refresh_players", R"({"identities":[],"identities":[{)" + ada + "}]}", kPassesTheReader},
      {"contract_preview",
       R"({"edits":[{"identity":{)" + ada + R"(},"field":"wage","value":1,"note":1,"note":2}]})",
       kPassesTheReader},
      {"search", R"({"q":{"text":"a","text":"b","limit":1}})", "resolved: "},
      {"set_my_club", R"({"club":"A","club":"B"})", "not_found"},
  };
  auto app = make_app();
  for (const auto& c : cases) {
    std::string answer = rejection(call_with_body(*app, c.command, c.body));
    // Looks only for signs of a refused argument, since the rest of the answer depends on whether
    // a game can be reached.
    if (c.expected == kPassesTheReader) {
      EXPECT_EQ(answer.find("duplicate field"), std::string::npos) << c.command << " " << c.body;
      EXPECT_EQ(answer.find("invalid args"), std::string::npos) << c.command << " " << c.body;
      continue;
    }
    // With "resolved: " as the expected text the answer is cut to those 10 characters, so success
    // is checked and the value is not. Taking the smaller size keeps resize from padding a shorter
    // answer with NUL characters.
    if (c.expected.rfind("resolved: ", 0) == 0) answer.resize(std::min(answer.size(), c.expected.size()));
    EXPECT_EQ(answer, c.expected) << c.command << " " << c.body;
  }
}

// A copy of the program's table with bodies of the test's own.
CommandTable table_with(std::string_view name, CommandBody body) {
  // Only the body is exchanged; the argument list and the place to run remain the program's, so
  // decoding and scheduling are still the real ones. A name that matches no entry leaves the copy
  // unchanged, and the test would then run the real body.
  CommandTable table = command_table();
  for (auto& spec : table)
    if (spec.name == name) spec.body = body;
  return table;
}

// The player id is the largest u64, which would not survive a detour through a signed integer or a
// double. The argument extra is not one the command declares, and it must be ignored without an
// error.
TEST(DispatchArgs, DecodedValuesReachTheBody) {
  auto app = make_app();
  // Kept in a named local until the answer is in, because projection runs as a task and can still
  // need its table entry after dispatch_with has returned.
  const CommandTable table =
      table_with("projection", [](const CommandContext& ctx) -> CommandResult {
        return Json{ctx.name, ctx.args.get<std::uint64_t>("playerId"),
                    ctx.args.get<std::uint32_t>("years")};
      });
  Probe probe;
  ASSERT_TRUE(dispatch_with(table, *app, "projection",
                            Json{{"playerId", 18446744073709551615ull}, {"years", 3}, {"extra", 1}},
                            probe.responder));
  const Answer a = probe.wait();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json_text, R"(["projection",18446744073709551615,3])");
}

// The dispatcher must not treat null as a wrong type here: for an optional argument it means the
// same as leaving the key out.
TEST(DispatchArgs, OptionalArgumentAbsentOrNullIsNone) {
  auto app = make_app();
  const CommandTable table =
      table_with("set_my_club", [](const CommandContext& ctx) -> CommandResult {
        const auto club = ctx.args.opt<std::string>("club");
        return club ? Json(*club) : Json("none");
      });
  // The expected texts include quotation marks because json_text is the serialised value, not the
  // bare string.
  const std::vector<std::pair<Json, std::string>> cases = {{Json::object(), "\"none\""},
                                                           {{{"club", nullptr}}, "\"none\""},
                                                           {{{"club", "Ajax"}}, "\"Ajax\""}};
  for (const auto& [args, expected] : cases) {
    Probe probe;
    ASSERT_TRUE(dispatch_with(table, *app, "set_my_club", args, probe.responder));
    EXPECT_EQ(probe.wait().json_text, expected) << args.dump();
  }
}

TEST(DispatchRun, UiCommandAnswersBeforeDispatchReturns) {
  auto app = make_app();
  const CommandTable table =
      table_with("attributes", [](const CommandContext&) -> CommandResult { return Json(42); });
  Probe probe;
  ASSERT_TRUE(dispatch_with(table, *app, "attributes", Json::object(), probe.responder));
  // Polled without waiting, so an answer that came from another thread a little later would not
  // count. Ending the test here also keeps the get() below from blocking.
  ASSERT_TRUE(probe.answered_now());
  EXPECT_EQ(probe.future.get().json_text, "42");
}

// The body of the task test waits for this gate, so the test can look before it answers.
std::promise<void>* g_gate = nullptr;

// Proves the order without relying on timing: the body cannot finish before the gate opens, so an
// answer seen before that could not have come from it.
TEST(DispatchRun, TaskCommandAnswersLaterFromItsTask) {
  auto app = make_app();
  std::promise<void> gate;
  g_gate = &gate;
  const CommandTable table = table_with("connect", [](const CommandContext&) -> CommandResult {
    // A promise hands out its future once, so this body can run only once per gate. It does not
    // matter whether the gate is opened before or after this wait begins.
    g_gate->get_future().wait();
    return Json(nullptr);
  });
  Probe probe;
  ASSERT_TRUE(dispatch_with(table, *app, "connect", Json::object(), probe.responder));
  // Does not end the test on failure, so the gate is still opened and the task is not left
  // blocked.
  EXPECT_FALSE(probe.answered_now());
  gate.set_value();
  const Answer a = probe.wait();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json_text, "null");
  // Cleared only after the answer has arrived, when the body has finished with the pointer.
  g_gate = nullptr;
}

// The cases mix UI commands (attributes, team_names) with task commands, so the conversion to a
// rejection is checked on both paths. An exception derived from std::exception keeps its message;
// a thrown value of another kind, here the number 7, gets a fixed text.
TEST(DispatchRun, BodyErrorsAndExceptionsBecomeRejections) {
  struct Case {
    std::string name;
    CommandBody body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"attributes",
       [](const CommandContext&) -> CommandResult { return fm_core::fail("not_connected"); },
       "not_connected"},
      {"game_date",
       [](const CommandContext&) -> CommandResult {
         // The second argument of fail is a detail, and the front end sees code and detail joined
         // by a colon and a space.
         return fm_core::fail("invalid_pack", "players[3]");
       },
       "invalid_pack: players[3]"},
      {"team_names",
       [](const CommandContext&) -> CommandResult { throw std::runtime_error("boom"); }, "boom"},
      {"connect", [](const CommandContext&) -> CommandResult { throw 7; }, "command failed"},
      // Bytes that are not UTF-8 (a path, say) still give a valid JSON string.
      {"snapshot_list",
       [](const CommandContext&) -> CommandResult {
         // Each of the two bad bytes is replaced by its own U+FFFD, which is the three bytes EF BF
         // BD in UTF-8; hence the mark appears twice in the expected text.
         return fm_core::fail("no .fm save file found in /home/\xff\xfe");
       },
       "no .fm save file found in /home/\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Asking for an argument the command does not have is caught, not a crash.
      {"my_club",
       [](const CommandContext& ctx) -> CommandResult {
         return Json(ctx.args.get<std::string>("nope"));
       },
       "argument `nope` not decoded"},
  };
  auto app = make_app();
  for (const auto& c : cases) {
    // Built anew for each case and kept until the wait below has returned, since several of these
    // commands run as tasks.
    const CommandTable table = table_with(c.name, c.body);
    Probe probe;
    ASSERT_TRUE(dispatch_with(table, *app, c.name, Json::object(), probe.responder));
    EXPECT_EQ(rejection(probe.wait()), c.expected) << c.name;
  }
}

// The comparison is byte for byte with total ahead of rows, so parsing the text and writing it
// again with other spacing or key order would show up.
TEST(DispatchRun, RawReplyIsSentAsWritten) {
  auto app = make_app();
  const CommandTable table = table_with("team_names", [](const CommandContext&) -> CommandResult {
    return Reply::raw(R"({"total":0,"rows":[]})");
  });
  Probe probe;
  ASSERT_TRUE(dispatch_with(table, *app, "team_names", Json::object(), probe.responder));
  const Answer a = probe.wait();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json_text, R"({"total":0,"rows":[]})");
}

TEST(DispatchRun, AnswerWithInvalidUtf8TextStaysValidJson) {
  auto app = make_app();
  const CommandTable table = table_with("team_names", [](const CommandContext&) -> CommandResult {
    return Json::array({"Ba\xffr"});
  });
  Probe probe;
  ASSERT_TRUE(dispatch_with(table, *app, "team_names", Json::object(), probe.responder));
  const Answer a = probe.wait();
  EXPECT_TRUE(a.ok);
  // Compares parsed values, so it does not matter whether the replacement character is written
  // directly or as an escape. Text that still held the bad byte would make the parse throw.
  EXPECT_EQ(Json::parse(a.json_text), Json::array({"Ba\xEF\xBF\xBDr"}));
}

TEST(DispatchRun, CommandWithoutBodyAnswersNotImplementedAfterDecoding) {
  auto app = make_app();
  // The same arguments serve both commands: snapshot_delete needs id, and connect has no use for
  // it and ignores it.
  for (const char* name : {"connect", "snapshot_delete"}) {
    const CommandTable table = table_with(name, nullptr);
    Probe probe;
    ASSERT_TRUE(dispatch_with(table, *app, name, Json{{"id", 3}}, probe.responder));
    EXPECT_EQ(rejection(probe.wait()), "not_implemented: " + std::string(name));
  }
  const CommandTable table = table_with("snapshot_delete", nullptr);  // outlives the task
  // With the required id absent the argument error must win over not_implemented, which shows that
  // decoding comes before the look at the body.
  Probe undecoded;
  ASSERT_TRUE(
      dispatch_with(table, *app, "snapshot_delete", Json::object(), undecoded.responder));
  EXPECT_EQ(rejection(undecoded.wait()),
            "invalid args `id` for command `snapshot_delete`: command snapshot_delete missing "
            "required key id");
}

}  // namespace
}  // namespace app_lib
