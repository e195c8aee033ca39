// command_table.hpp — the 45 commands: name, where each runs, its arguments in decoding order
// with their readers, and its body. The table is fixed for the program's life; the dispatcher
// reads it, tests copy it to plug in bodies of their own.
#pragma once

#include <string_view>
#include <vector>

#include "app/command.hpp"

namespace app_lib {

enum class Runs { Ui, Task };

inline constexpr bool kRequired = true;
inline constexpr bool kOptional = false;

struct ArgSpec {
  std::string_view key;  // the top-level key in the call's argument object
  ArgReader read;        // nullptr while the type's reader is not built
  bool required;         // required: present and not null
};

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;
  CommandBody body;  // nullptr while the body is not built: answers "not_implemented: <name>"
};

using CommandTable = std::vector<CommandSpec>;

// The program's table, in the order of the command list.
const CommandTable& command_table();

// The entry named exactly `name` (bytes, case-sensitive), or nullptr. Names outside 4..20 bytes
// are refused without comparison.
const CommandSpec* find_command(const CommandTable& table, std::string_view name);

}  // namespace app_lib
