// Opening the link a command runs on: a WiFi listener and one of the terminals
// that connect to it, a serial line, a USB terminal, or, with no link option
// (and no HEXLANE_LINK), the built-in simulator connected to a listener on
// 127.0.0.1.
#pragma once

#include <chrono>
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
  std::string terminal;  // --terminal: which terminals (see cli/selection.h)
  int32_t com = 0;
  int32_t baud = 115200, dataBits = 8, parity = 0, stopBits = 1, flow = 0;
  int32_t usb = -1;
  std::string simRoot;
  double timeoutSeconds = 0;  // each wait for an answer; 0: the library's own, 30 s for a WiFi terminal to connect
  double maxSeconds = 0;      // the whole command; 0: no bound

  // Filled by Resolve from --wifi.
  uint16_t wifiPort = 0;
  uint32_t wifiAddress = 0;
  std::string from;  // "--wifi" or "HEXLANE_LINK=wifi:7000", for messages
};

// Checks the link options, takes HEXLANE_LINK (wifi:PORT[@ADDRESS], com:N,
// usb:INDEX) when none is given, and throws UsageError for a mistake.
void ResolveLink(LinkOptions* options, Needs needs);

// Seconds the tool waits for the first WiFi terminal to connect.
double ConnectSeconds(const LinkOptions& options);

class LinkSession {
 public:
  LinkSession();
  ~LinkSession();  // closes the ports, stops the simulator, removes its temporary folder

  // Opens what `needs` asks for: 0, or a result code with *detail naming the
  // link and the cause.
  int32_t Open(const LinkOptions& options, Needs needs, std::string* detail);

  int32_t link() const { return link_; }
  bool builtIn() const { return terminal_ != nullptr; }
  // The built-in simulated terminal (null for a real one).
  hxsim::Terminal* terminal() const { return terminal_.get(); }
  // Where the terminal is, for messages: "WiFi 0.0.0.0:7000", "/dev/ttyS0 (serial port 1)".
  const std::string& where() const { return where_; }
  // Listening for WiFi terminals, and the --timeout bound on waiting for them.
  bool listening() const { return listener_; }
  // The serial port number or USB index of an opened line (-1 for none).
  int32_t comPort() const { return comPort_; }
  int32_t usbIndex() const { return usbIndex_; }
  // The address the built-in simulator connected from.
  const std::string& builtInAddress() const { return builtInFrom_; }
  // When the link was opened (a line) or the listener started.
  std::chrono::system_clock::time_point opened() const { return opened_; }
  // "no terminal connected to WiFi 0.0.0.0:7000 within 30 s"
  std::string NoTerminalDetail() const;
  double connectSeconds() const { return connectSeconds_; }
  // The built-in simulator's storage folder (empty when none runs).
  const std::filesystem::path& simRoot() const { return simRoot_; }
  // For a process that must end while a command still waits: removes the
  // temporary folder only.
  void RemoveTemporaryFolder();

 private:
  int32_t OpenBuiltIn(const LinkOptions& options, std::string* detail);
  int32_t OpenSerial(const LinkOptions& options, std::string* detail);
  int32_t OpenUsb(const LinkOptions& options, std::string* detail);
  int32_t OpenListener(uint16_t port, uint32_t address, std::string* detail);
  int32_t WaitForTerminal(const std::string& address, double seconds, std::string* detail);

  int32_t link_ = 0;
  int32_t comPort_ = -1, usbIndex_ = -1;
  std::string builtInFrom_;
  std::chrono::system_clock::time_point opened_ = std::chrono::system_clock::now();
  bool listener_ = false;
  double connectSeconds_ = 0;
  std::string where_;
  std::filesystem::path simRoot_;
  bool removeRoot_ = false;
  std::unique_ptr<hxsim::Terminal> terminal_;
  std::unique_ptr<hxsim::Session> session_;
};

}  // namespace hxcli
