// One command on many terminals at once: at most --jobs side by side, one
// live summary line on a terminal screen, each terminal's result as it
// ends, a table at the end; Ctrl-C (or --max-time) cancels every running
// transfer and starts no more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/link.h"
#include "cli/selection.h"

namespace hxcli {

struct FleetOptions {
  std::string command;      // the command's name, for the summary line and sentences
  int32_t jobs = 8;         // terminals served at once
  bool json = false;        // one JSON object per terminal
  bool live = false;        // the summary line on standard error
  bool cancellable = true;  // false for firmware: once sent, an installation runs to its end
  bool simulated = false;
  LinkOptions link;  // --timeout and --max-time
};

// Runs the command on every terminal; the exit status: 0 when every
// terminal succeeded, 1 when any failed or was not reached, 2 for a usage
// mistake found while running (message on stderr).
int RunFleet(const Runner& run, const std::vector<TerminalRef>& terminals, const FleetOptions& options,
             LinkSession* session);

// Cancels every transfer that shows a progress dialog now, as its Cancel
// button does; how many were asked.
int32_t CancelOpenTransfers();

// Where a run on several terminals writes a terminal's copy of a pulled
// file: FOLDER/TAG-NAME, for example ./127.0.0.3-STOCK.DAT.
std::string FleetLocalName(const TerminalRef& terminal, const std::string& folder, const std::string& remote);

}  // namespace hxcli
