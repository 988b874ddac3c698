// hexlane-sim's command line: the link, the terminal's configuration, its
// faults and traffic, and how many terminals to run.
#pragma once

#include <cstdint>
#include <string>

#include "sim/terminal.h"

namespace hxsim {

struct SimOptions {
  std::string connect;  // HOST:PORT, or empty with pty
  std::string host;
  uint16_t port = 0;
  bool pty = false;
  std::string usbDir;
  double connectWait = 0;
  std::string from;  // the first terminal's source address
  std::string root;  // empty: a temporary folder
  bool serve = false;
  int32_t count = 1;
  MessageSpec signalMessage;  // sent on SIGUSR1
  TerminalConfig config;
};

// Fills *options from the command line; -1 to go on, else the exit code
// (0 after --help, 2 for a usage error, with the reason on stderr).
int ParseOptions(int argc, char** argv, SimOptions* options);

}  // namespace hxsim
