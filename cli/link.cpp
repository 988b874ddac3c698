// Link set-up for the tool. The built-in simulator runs in this process on a
// thread of its own and reaches the library over loopback TCP, exactly as a
// terminal on WiFi does.
#include "cli/link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "cli/system.h"
#include "cli/wait_notice.h"
#include "hexlane/hexlane.h"
#include "sim/session.h"
#include "sim/terminal.h"

namespace hxcli {

namespace {

constexpr int32_t kLoopback = 0x7F000001;

// Accepts a number only when nothing follows it: for "7000x" strtol stops at the x, so *end is not
// zero. *out is written on success alone.
bool ParseNumber(const std::string& s, long min, long max, long* out) {
  // strtol reads an empty text as 0 with no error, which would pass wherever min is 0, as for a
  // USB index.
  if (s.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older error would
  // otherwise be taken for one of this call.
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (errno || *end || v < min || v > max) return false;
  *out = v;
  return true;
}

void ParseWifi(LinkOptions* o) {
  const size_t at = o->wifi.find('@');
  long port = 0;
  if (!ParseNumber(o->wifi.substr(0, at), 1, 65535, &port))
    throw UsageError(o->from + ": '" + o->wifi + "' is not PORT[@ADDRESS] with a port from 1 to 65535");
  o->wifiPort = static_cast<uint16_t>(port);
  o->wifiAddress = 0;
  if (at != std::string::npos) {
    if (!ParseIPv4(o->wifi.substr(at + 1), &o->wifiAddress))
      throw UsageError(o->from + ": '" + o->wifi.substr(at + 1) + "' is not an IPv4 address");
  }
}

}  // namespace

void ResolveLink(LinkOptions* o, Needs needs) {
  // Each option has its own "not given" value: an empty text, 0 for com and -1 for usb, because 0
  // is a valid USB index.
  const int chosen = (!o->wifi.empty()) + (o->com > 0) + (o->usb >= 0);
  if (chosen > 1) throw UsageError("choose one of --wifi, --com and --usb");
  o->from = "--wifi";
  // The environment is read only when no link option was given and the command can use a real
  // link, so a malformed HEXLANE_LINK does not stop a command that needs none.
  if (chosen == 0 && needs != Needs::kBuiltInSim && needs != Needs::kNothing) {
    const char* env = std::getenv("HEXLANE_LINK");
    const std::string link = env ? env : "";
    if (!link.empty()) {
      const size_t colon = link.find(':');
      // Only the first colon splits the text: "com:3" gives kind "com" and value "3". Without a
      // colon the value is empty, which every branch below refuses, so a bare "usb" ends in the
      // UsageError.
      const std::string kind = link.substr(0, colon), value = colon == std::string::npos ? "" : link.substr(colon + 1);
      const std::string what = "HEXLANE_LINK=" + link;
      long n = 0;
      if (kind == "wifi" && !value.empty()) {
        o->wifi = value;
        o->from = what;
      } else if (kind == "com" && ParseNumber(value, 1, 256, &n)) {
        o->com = static_cast<int32_t>(n);
      } else if (kind == "usb" && ParseNumber(value, 0, 1 << 20, &n)) {
        o->usb = static_cast<int32_t>(n);
      } else {
        throw UsageError(what + " is not wifi:PORT[@ADDRESS], com:N (1 to 256) or usb:INDEX");
      }
    }
  }
  // Runs for both sources, since a wifi value from HEXLANE_LINK was stored in o->wifi above.
  if (!o->wifi.empty()) ParseWifi(o);
  if (o->timeoutSeconds < 0) throw UsageError("--timeout takes a number of seconds");
}

double ConnectSeconds(const LinkOptions& o) { return o.timeoutSeconds > 0 ? o.timeoutSeconds : 30; }

LinkSession::LinkSession() = default;

// The library's port is closed before the simulator goes. With a listener, link_ is just one of
// the terminals found through it, so the listener is what gets closed. The session was started on
// *terminal_ and must end first, and the folder is removed once nothing here uses it.
LinkSession::~LinkSession() {
  if (listener_)
    HX_ClosePort(HX_WIFI_LISTENER);
  else if (link_)
    HX_ClosePort(link_);
  session_.reset();
  terminal_.reset();
  RemoveTemporaryFolder();
}

void LinkSession::RemoveTemporaryFolder() {
  // Set only for a folder that OpenBuiltIn created itself, so a folder given with --sim-root is
  // kept. It is cleared below, which makes a second call, such as the destructor's, do nothing.
  if (!removeRoot_) return;
  std::error_code ec;
  // The error_code form reports a failure without throwing, which matters because the destructor
  // calls this.
  std::filesystem::remove_all(simRoot_, ec);
  removeRoot_ = false;
}

// A result of 0 does not promise that link() is set. It stays 0 for kNothing, for kListener on a
// serial or USB line, for kTerminal over WiFi, where the caller picks the terminals afterwards,
// and when a listener's wait ends with no terminal.
int32_t LinkSession::Open(const LinkOptions& o, Needs needs, std::string* detail) {
  if (needs == Needs::kNothing) return 0;
  const bool any = !o.wifi.empty() || o.com > 0 || o.usb >= 0;
  if (needs == Needs::kBuiltInSim || !any) return OpenBuiltIn(o, detail);
  if (o.com > 0) return needs == Needs::kListener ? 0 : OpenSerial(o, detail);
  if (o.usb >= 0) return needs == Needs::kListener ? 0 : OpenUsb(o, detail);
  where_ = "WiFi " + DottedIPv4(o.wifiAddress) + ":" + std::to_string(o.wifiPort);
  if (int32_t r = OpenListener(o.wifiPort, o.wifiAddress, detail)) return r;
  connectSeconds_ = ConnectSeconds(o);
  // The terminals a command acts on are chosen from those that connect
  // (cli/selection.h), which takes its own wait.
  if (needs == Needs::kTerminal) return 0;
  const int32_t r = WaitForTerminal("", connectSeconds_, detail);
  // Listening needs no terminal: an empty list is an answer too.
  return r == HX_ERR_TIMEOUT ? 0 : r;
}

std::string LinkSession::NoTerminalDetail() const {
  char secs[32];
  std::snprintf(secs, sizeof secs, "%g", connectSeconds_);
  return "no terminal connected to " + where_ + " within " + secs + " s";
}

int32_t LinkSession::OpenSerial(const LinkOptions& o, std::string* detail) {
  const std::string device = SerialDevice(o.com);
  where_ = device + " (serial port " + std::to_string(o.com) + ")";
  // A handle of 0 means failure, and the code is then fetched separately with HX_GetErrorCode.
  // Refused line settings are listed one by one in the detail; any other failure is explained from
  // the state of the device.
  link_ = HX_OpenPort(1, o.com, 0, o.baud, o.dataBits, o.parity, o.stopBits, o.flow, 0);
  if (link_) {
    comPort_ = o.com;
    return 0;
  }
  const int32_t r = HX_GetErrorCode();
  if (r == HX_ERR_LINK_PARAM)
    *detail = "serial port " + std::to_string(o.com) + " (" + device + ") refused --baud " + std::to_string(o.baud) +
              " --data-bits " + std::to_string(o.dataBits) + " --parity " + std::to_string(o.parity) + " --stop-bits " +
              std::to_string(o.stopBits) + " --flow " + std::to_string(o.flow);
  else
    *detail = "serial port " + std::to_string(o.com) + ": " + device + ": " + DeviceProblem(device);
  return r;
}

int32_t LinkSession::OpenUsb(const LinkOptions& o, std::string* detail) {
  // A negative count is treated as 0. The listing's error is kept now, because the same function
  // is asked again after the open further down.
  const int32_t count = std::max(HX_EnumUSB(), 0);
  const int32_t listErr = HX_GetErrorCode();
  where_ = "USB terminal " + std::to_string(o.usb);
  std::string device;
  if (o.usb < count) {
    std::vector<char> name(static_cast<size_t>(std::max(HX_GetUSBNameMaxLen(), 0)) + 2);
    if (HX_GetUSBName(o.usb, name.data(), static_cast<int32_t>(name.size())) == 0) {
      device = UsbDevice(std::string(name.data(), strnlen(name.data(), name.size())));
      where_ += " (" + device + ")";
    }
  }
  // Tried even when the index is beyond the count, so that the returned code is the library's own.
  // The causes below are then tested in order: a failed listing comes first, as it would otherwise
  // read as "none found". Index 3 with 2 terminals gives "2 found: 0 to 1".
  link_ = HX_OpenPort(4, o.usb, 0, 0, 0, 0, 0, 0, 0);
  if (link_) {
    usbIndex_ = o.usb;
    return 0;
  }
  const int32_t r = HX_GetErrorCode();
  if (listErr)
    *detail = UsbListProblem();
  else if (o.usb >= count)
    *detail = "no USB terminal at index " + std::to_string(o.usb) +
              (count == 0 ? std::string(" (none found)")
                          : " (" + std::to_string(count) + " found: 0 to " + std::to_string(count - 1) + ")");
  else
    *detail = "USB terminal " + std::to_string(o.usb) + ": " + device + ": " + DeviceProblem(device);
  return r;
}

// The handle serves only as a success test. What is remembered is listener_, and the destructor
// closes the port through HX_WIFI_LISTENER.
int32_t LinkSession::OpenListener(uint16_t port, uint32_t address, std::string* detail) {
  const int32_t h = HX_OpenPort(3, port, static_cast<int32_t>(address), 0, 0, 0, 0, 0, 0);
  if (!h) {
    const int32_t r = HX_GetErrorCode();
    const std::string reason = BindProblem(port, address);
    *detail =
        "cannot listen on " + DottedIPv4(address) + ":" + std::to_string(port) + (reason.empty() ? "" : ": " + reason);
    return r;
  }
  listener_ = true;
  return 0;
}

// Looks through the library's table every 10 ms and takes the first entry that matches; an empty
// address matches any. The table is read before the deadline is tested, so even a wait of 0
// seconds looks once. where_ must already start with "WiFi ".
int32_t LinkSession::WaitForTerminal(const std::string& address, double seconds, std::string* detail) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  constexpr int32_t kCap = 64;
  int32_t links[kCap];
  char addresses[kCap * 20];
  WaitNotice notice(where_);
  for (;;) {
    // The clamp keeps the loop inside the arrays should the reported number exceed kCap. Addresses
    // lie in slots of 20 bytes, so entry 2 starts at byte 40, and strnlen stops at the end of the
    // slot.
    const int32_t n = std::min(HXX_ListWifiTerminals(links, addresses, kCap), kCap);
    for (int32_t i = 0; i < n; ++i) {
      const std::string a(addresses + 20 * i, strnlen(addresses + 20 * i, 20));
      if (address.empty() || a == address) {
        link_ = links[i];
        where_ = "WiFi " + a + " (listener " + where_.substr(5) + ")";
        return 0;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    notice.Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  char secs[32];
  std::snprintf(secs, sizeof secs, "%g", seconds);
  if (!address.empty()) {
    *detail = "no terminal connected from " + address + " to " + where_ + " within " + secs + " s";
    return HX_ERR_ADDRESS_NOT_FOUND;
  }
  *detail = "no terminal connected to " + where_ + " within " + secs + " s";
  return HX_ERR_TIMEOUT;
}

// Prepares the storage, opens a listener on a free loopback port, connects the simulator to it and
// then waits for it like any WiFi terminal. After a failure part of the way, the members set so
// far stay for the destructor to release.
int32_t LinkSession::OpenBuiltIn(const LinkOptions& o, std::string* detail) {
  if (!o.simRoot.empty()) {
    simRoot_ = o.simRoot;
  } else {
    std::string error;
    simRoot_ = MakeTempFolder("hexlane.", &error);
    if (simRoot_.empty()) {
      *detail = "temporary folder for the simulator: " + error;
      return HX_ERR_FILE_NOT_OPENED;
    }
    removeRoot_ = true;
  }
  hxsim::TerminalConfig cfg;
  cfg.root = simRoot_;
  // What the host sends on a channel comes back on it, so the channel
  // exchange can be tried with the built-in terminal alone.
  cfg.traffic.echoChannels = true;
  terminal_ = std::make_unique<hxsim::Terminal>(cfg);
  std::string error;
  if (!terminal_->Prepare(&error)) {
    *detail = "simulator storage: " + error;
    return HX_ERR_FILE_NOT_OPENED;
  }
  // The port is free when asked for; another program may take it in between.
  uint16_t port = 0;
  // Starts as an error so that the loop is entered; the first listener that opens sets it to 0 and
  // ends the attempts.
  int32_t r = HX_ERR_LINK_OPEN;
  for (int attempt = 0; attempt < 5 && r; ++attempt) {
    port = FreeLoopbackPort();
    r = port ? OpenListener(port, kLoopback, detail) : HX_ERR_LINK_OPEN;
  }
  if (r) return r;
  where_ = "WiFi 127.0.0.1:" + std::to_string(port);
  // The simulator connects from a loopback address of its own, so that the
  // tool takes this terminal and no other local program that connects.
  const unsigned id = ProcessNumber();
  std::string from = "127.1." + std::to_string((id >> 8) % 256) + "." + std::to_string(1 + id % 254);
  int fd = hxsim::ConnectTcp("127.0.0.1", port, from, &error);
  if (fd < 0) {
    // If that source address cannot be used, the connection is made without one. The empty text
    // then makes WaitForTerminal accept the first terminal in the table.
    from.clear();
    fd = hxsim::ConnectTcp("127.0.0.1", port, from, &error);
  }
  if (fd < 0) {
    *detail = "the simulator cannot connect: " + error;
    return HX_ERR_LINK_OPEN;
  }
  // Must run before the wait below, so that the simulator is at work on its end of the connection
  // while this thread polls the table.
  session_ = hxsim::Session::Start(*terminal_, fd);
  r = WaitForTerminal(from, 5, detail);
  builtInFrom_ = from;
  if (builtInFrom_.empty() && link_) {
    // Connected from 127.0.0.1 after all: its address is in the table.
    int32_t links[64];
    char addresses[64 * 20];
    const int32_t n = std::min(HXX_ListWifiTerminals(links, addresses, 64), 64);
    for (int32_t i = 0; i < n; ++i)
      if (links[i] == link_) builtInFrom_.assign(addresses + 20 * i, strnlen(addresses + 20 * i, 20));
  }
  // Done after WaitForTerminal, which cuts the "WiFi " prefix off where_ and would cut into this
  // text instead.
  where_ = "the built-in simulator (" + where_ + ")";
  return r;
}

}  // namespace hxcli
