// The tool's help and the mistakes found before parsing: `hexlane help
// COMMAND`, the footer of every command's help, an unknown command with the
// nearest ones.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "cli/cli.h"

namespace hxcli {

// "0.2.0" from (major << 16) | (minor << 8) | patch.
std::string VersionText(int32_t number);

// The link and output options a command takes, and its example.
std::string CommandFooter(const CommandDef& def);
// The same for a part of a command (db files): output options and the example.
std::string PartFooter(const std::string& example);

// The first word of the command line that is not an option or an option's
// value; index 0 when there is none.
struct CommandWord {
  int index = 0;
  std::string name;
};
CommandWord FindCommandWord(const CLI::App& app, int argc, char** argv);

// hexlane help [COMMAND [SUBCOMMAND]], the words from argv[from] on.
int ShowHelp(CLI::App& app, int argc, char** argv, int from);

// "'frobnicate' is not a hexlane command" and the nearest commands; status 2.
int UnknownCommand(CLI::App& app, const std::string& word);

}  // namespace hxcli
