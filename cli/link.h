// Opening the link a command runs on: a WiFi listener and one of the terminals
// that connect to it, a serial line, a USB terminal, or, with no link option,
// the built-in simulator connected to a listener on 127.0.0.1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/cli.h"

namespace hxsim {
class Terminal;
class Session;
}  // namespace hxsim

namespace hxcli {

struct LinkOptions {
  std::string wifi;      // PORT[@ADDRESS]
  std::string terminal;  // address text of the WiFi terminal to use
  int32_t com = 0;
  int32_t baud = 115200, dataBits = 8, parity = 0, stopBits = 1, flow = 0;
  int32_t usb = -1;
  std::string simRoot;
  double waitSeconds = 30;  // for the first WiFi terminal
};

class LinkSession {
 public:
  LinkSession();
  ~LinkSession();  // closes the ports, stops the simulator, removes its temporary folder

  // Opens what `needs` asks for: 0, or a result code with *detail saying more.
  // *note receives the one line that says the built-in simulator is used.
  int32_t Open(const LinkOptions& options, Needs needs, std::string* note, std::string* detail);

  int32_t link() const { return link_; }
  bool builtIn() const { return terminal_ != nullptr; }
  // The built-in simulator's storage folder (empty when none runs).
  const std::filesystem::path& simRoot() const { return simRoot_; }

 private:
  int32_t OpenBuiltIn(const LinkOptions& options, std::string* note, std::string* detail);
  int32_t OpenListener(uint16_t port, uint32_t address, std::string* detail);
  int32_t WaitForTerminal(const std::string& address, int32_t waitMs, std::string* detail);

  int32_t link_ = 0;
  bool listener_ = false;
  std::filesystem::path simRoot_;
  bool removeRoot_ = false;
  std::unique_ptr<hxsim::Terminal> terminal_;
  std::unique_ptr<hxsim::Session> session_;
};

}  // namespace hxcli
