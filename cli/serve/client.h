// The tool through a running server: which server (--server, HEXLANE_SERVER,
// or one answering at the default address), and a command run as the
// server's jobs, with local files uploaded and pulled files fetched.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "cli/cli.h"
#include "cli/selection.h"

namespace hxcli {

constexpr const char* kDefaultServer = "http://127.0.0.1:7420";

// The server to use: the option, else HEXLANE_SERVER, else the default
// address when no link option names a link of this process and something
// accepts a connection there at once. "none" in either means no server;
// empty: run the command directly.
std::string ChooseServer(const std::string& option, bool linkGiven);

struct ServerRun {
  std::string url;
  const CommandDef* def = nullptr;
  CLI::App* sub = nullptr;  // the parsed command
  Selection selection;
  bool json = false;
  int32_t jobs = 8;
};

// The exit status, as the command run directly gives it.
int RunThroughServer(const ServerRun& run);

}  // namespace hxcli
