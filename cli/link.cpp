// Link set-up for the tool. The built-in simulator runs in this process on a
// thread of its own and reaches the library over loopback TCP, exactly as a
// terminal on WiFi does.
#include "cli/link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "hexlane/hexlane.h"
#include "sim/session.h"
#include "sim/terminal.h"

namespace hxcli {

namespace {

constexpr int32_t kLoopback = 0x7F000001;

// A TCP port on 127.0.0.1 that is free right now.
uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

}  // namespace

LinkSession::LinkSession() = default;

LinkSession::~LinkSession() {
  if (listener_)
    HX_ClosePort(HX_WIFI_LISTENER);
  else if (link_)
    HX_ClosePort(link_);
  session_.reset();
  terminal_.reset();
  if (removeRoot_) {
    std::error_code ec;
    std::filesystem::remove_all(simRoot_, ec);
  }
}

int32_t LinkSession::Open(const LinkOptions& o, Needs needs, std::string* note, std::string* detail) {
  if (needs == Needs::kNothing) return 0;
  const int chosen = (!o.wifi.empty()) + (o.com > 0) + (o.usb >= 0);
  if (needs == Needs::kBuiltInSim || chosen == 0) return OpenBuiltIn(o, note, detail);
  if (chosen > 1) {
    *detail = "choose one of --wifi, --com and --usb";
    return HX_ERR_INVALID_ARG;
  }
  if (o.com > 0) {
    if (needs == Needs::kListener) return 0;
    link_ = HX_OpenPort(1, o.com, 0, o.baud, o.dataBits, o.parity, o.stopBits, o.flow, 0);
    if (!link_) {
      *detail = "cannot open serial port " + std::to_string(o.com);
      return HX_GetErrorCode();
    }
    return 0;
  }
  if (o.usb >= 0) {
    if (needs == Needs::kListener) return 0;
    HX_EnumUSB();
    link_ = HX_OpenPort(4, o.usb, 0, 0, 0, 0, 0, 0, 0);
    if (!link_) {
      *detail = "cannot open USB terminal " + std::to_string(o.usb);
      return HX_GetErrorCode();
    }
    return 0;
  }
  // --wifi PORT[@ADDRESS]
  const size_t at = o.wifi.find('@');
  char* end = nullptr;
  const long port = std::strtol(o.wifi.c_str(), &end, 10);
  if (end != o.wifi.c_str() + (at == std::string::npos ? o.wifi.size() : at) || port < 1 || port > 65535) {
    *detail = "--wifi takes PORT[@ADDRESS]";
    return HX_ERR_INVALID_ARG;
  }
  uint32_t address = 0;
  if (at != std::string::npos) {
    struct in_addr a;
    if (inet_pton(AF_INET, o.wifi.c_str() + at + 1, &a) != 1) {
      *detail = "not an IPv4 address: " + o.wifi.substr(at + 1);
      return HX_ERR_INVALID_ARG;
    }
    address = ntohl(a.s_addr);
  }
  if (int32_t r = OpenListener(static_cast<uint16_t>(port), address, detail)) return r;
  const int32_t waitMs = static_cast<int32_t>(o.waitSeconds * 1000);
  const int32_t r = WaitForTerminal(o.terminal, waitMs, detail);
  // Listing devices needs no terminal: an empty list is an answer too.
  return needs == Needs::kListener && r == HX_ERR_TIMEOUT ? 0 : r;
}

int32_t LinkSession::OpenListener(uint16_t port, uint32_t address, std::string* detail) {
  const int32_t h = HX_OpenPort(3, port, static_cast<int32_t>(address), 0, 0, 0, 0, 0, 0);
  if (!h) {
    *detail = "cannot listen on port " + std::to_string(port);
    return HX_GetErrorCode();
  }
  listener_ = true;
  return 0;
}

int32_t LinkSession::WaitForTerminal(const std::string& address, int32_t waitMs, std::string* detail) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  constexpr int32_t kCap = 64;
  int32_t links[kCap];
  char addresses[kCap * 20];
  for (;;) {
    const int32_t n = std::min(HXX_ListWifiTerminals(links, addresses, kCap), kCap);
    for (int32_t i = 0; i < n; ++i) {
      const std::string a(addresses + 20 * i, strnlen(addresses + 20 * i, 20));
      if (address.empty() || a == address) {
        link_ = links[i];
        return 0;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!address.empty()) {
    *detail = "no terminal connected from " + address;
    return HX_ERR_ADDRESS_NOT_FOUND;
  }
  *detail = "no terminal connected in time";
  return HX_ERR_TIMEOUT;
}

int32_t LinkSession::OpenBuiltIn(const LinkOptions& o, std::string* note, std::string* detail) {
  if (!o.simRoot.empty()) {
    simRoot_ = o.simRoot;
  } else {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hexlane.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      *detail = "cannot create a temporary folder for the simulator";
      return HX_ERR_FILE_NOT_OPENED;
    }
    simRoot_ = tmpl;
    removeRoot_ = true;
  }
  hxsim::TerminalConfig cfg;
  cfg.root = simRoot_;
  terminal_ = std::make_unique<hxsim::Terminal>(cfg);
  std::string error;
  if (!terminal_->Prepare(&error)) {
    *detail = error;
    return HX_ERR_FILE_NOT_OPENED;
  }
  // The port is free when asked for; another program may take it in between.
  uint16_t port = 0;
  int32_t r = HX_ERR_LINK_OPEN;
  for (int attempt = 0; attempt < 5 && r; ++attempt) {
    port = FreeLoopbackPort();
    r = port ? OpenListener(port, kLoopback, detail) : HX_ERR_LINK_OPEN;
  }
  if (r) return r;
  // The simulator connects from a loopback address of its own, so that the
  // tool takes this terminal and no other local program that connects.
  const unsigned id = static_cast<unsigned>(getpid());
  std::string from = "127.1." + std::to_string((id >> 8) % 256) + "." + std::to_string(1 + id % 254);
  int fd = hxsim::ConnectTcp("127.0.0.1", port, from, &error);
  if (fd < 0) {
    from.clear();
    fd = hxsim::ConnectTcp("127.0.0.1", port, from, &error);
  }
  if (fd < 0) {
    *detail = "the simulator cannot connect: " + error;
    return HX_ERR_LINK_OPEN;
  }
  session_ = hxsim::Session::Start(*terminal_, fd);
  *note = "using the built-in terminal simulator (storage " + simRoot_.string() +
          (removeRoot_ ? ", removed at exit" : "") + "; WiFi listener 127.0.0.1:" + std::to_string(port) + ")";
  return WaitForTerminal(from, 5000, detail);
}

}  // namespace hxcli
