// A tool command as a job of the server: its arguments parsed by the
// command's own definition, with the server's private copies of the files
// in the places of the command's local files, so that nothing a client
// sends names a file of the server.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace hxserve {

struct BuiltCommand {
  std::string name;
  hxcli::Runner run;
  std::shared_ptr<CLI::App> app;  // the runner may read its parse results
  bool output = false;            // the command writes a file into its output folder
  bool transfer = false;          // a transfer: it shows progress and can be cancelled
  bool cancellable = true;        // false for firmware: once sent, an installation runs to its end
};

struct CommandRequest {
  std::string command;
  std::vector<std::string> args;
  std::vector<std::filesystem::path> files;  // the server's copies, in the order of the command's local files
  std::filesystem::path outputFolder;        // where an output file goes (pull, trans recv with output)
  bool wantOutput = false;                   // trans recv: write the data to a file
};

inline CommandRequest Request(std::string command, std::vector<std::string> args = {}) {
  CommandRequest r;
  r.command = std::move(command);
  r.args = std::move(args);
  return r;
}

// The command, or null with *error and *field ("command", "args", "files").
std::unique_ptr<BuiltCommand> BuildCommand(const CommandRequest& request, std::string* error, std::string* field);

// The arguments of a command that name local files, as CLI11 names them
// ("local", "--file"), and whether the command reads (true) or writes them.
struct FileArgument {
  std::string option;
  bool input;
};
std::vector<FileArgument> FileArguments(const std::string& command);

// The commands a job may run.
std::vector<std::string> JobCommands();

}  // namespace hxserve
