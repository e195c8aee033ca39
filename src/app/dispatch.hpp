// dispatch.hpp — the one command handler installed in the shell. It recognises the 45 names,
// runs the 14 short commands on the UI thread before it returns and moves the others into a
// task of the runtime. It answers every call it handles exactly once; it holds the program's
// only catch-all, so nothing a body throws ends the program.
#pragma once

#include <memory>
#include <string>

#include "app/command_table.hpp"
#include "shell/shell.hpp"

namespace app_lib {

// Returns false, touching nothing, for a name that is not a command (the shell then rejects
// "Command {} not found"); true when the call was answered or handed to a task.
bool dispatch_command(shell::App& app, const std::string& name, shell::CallArgs args,
                      std::shared_ptr<shell::Responder> responder);

// The same against another table (tests plug bodies of their own into a copy).
bool dispatch_with(const CommandTable& table, shell::App& app, const std::string& name,
                   shell::CallArgs args, std::shared_ptr<shell::Responder> responder);

// Decodes the arguments of `spec` in table order, each reader given the repeats below its key.
// Arguments that are not a JSON object count as an object without keys. The first failure
// gives the rejection text "invalid args `<key>` for command `<name>`: <fault>" (a record field
// given twice: "duplicate field `<field>`" as the fault).
fm_core::Result<Args> decode_args(const CommandSpec& spec, const shell::CallArgs& args);

}  // namespace app_lib
