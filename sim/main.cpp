// hexlane-sim: a simulated terminal on a real link, for trying the library and
// the hexlane tool without hardware. It serves until the link closes or it is
// interrupted.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "sim/session.h"
#include "sim/terminal.h"

namespace {

// "A:B" with two numbers; false when it is anything else.
bool ParsePair(const std::string& text, long* a, long* b) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  char* end = nullptr;
  *a = std::strtol(text.c_str(), &end, 10);
  if (end != text.c_str() + colon) return false;
  *b = std::strtol(text.c_str() + colon + 1, &end, 10);
  return *end == '\0' && colon + 1 < text.size();
}

bool ParseCommand(long v, uint8_t* out) {
  if (v < 0 || v > 255) return false;
  *out = static_cast<uint8_t>(v);
  return true;
}

// "A:B:C" or "A:B:C:D", numbers only; the count of numbers read, 0 when malformed.
int ParseNumbers(const std::string& text, long out[4]) {
  int n = 0;
  const char* p = text.c_str();
  while (n < 4) {
    char* end = nullptr;
    out[n] = std::strtol(p, &end, 10);
    if (end == p) return 0;
    ++n;
    if (*end == '\0') return n;
    if (*end != ':') return 0;
    p = end + 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"hexlane-sim: a simulated handheld terminal on a TCP link or a pty"};
  std::string connect, from, root;
  bool usePty = false;
  hxsim::TerminalConfig config;
  std::vector<std::string> info, refuse, delay, refusePacket;
  std::vector<int> silent, faultCommands;
  std::vector<unsigned> dropSeq;
  std::string version;

  auto* link = app.add_option_group("link", "where the terminal is reached");
  link->add_option("--connect", connect, "connect to a WiFi listener at HOST:PORT");
  link->add_flag("--pty", usePty, "serve a pty and print its device path");
  link->require_option(1);
  std::string usbDir;
  double connectWait = 0;
  app.add_option("--wait", connectWait, "with --connect: keep trying for this many seconds while nobody listens");
  app.add_option("--usb-dir", usbDir, "with --pty: also list the pty as a USB terminal in this folder (HEXLANE_USB_DIR)");
  app.add_option("--from", from, "IPv4 source address of the connection (--connect)");
  app.add_option("--root", root, "the terminal's storage folder (default: a temporary folder)");
  app.add_option("--disks", config.disks, "number of disks (sub-folders 0, 1, ...)")->check(CLI::Range(1, 100));
  app.add_option("--capacity", config.capacityKiB, "capacity of each disk in KiB");
  app.add_option("--protocol", version, "protocol version answered to command 16, as A.B");
  app.add_option("--info", info, "information field K (1-8) as K=TEXT");
  app.add_option("--service-id", config.serviceId, "initial service identifier (8 characters)");
  app.add_option("--refuse", refuse, "refuse command CMD with STATUS, as CMD:STATUS");
  app.add_option("--silent", silent, "never answer command CMD");
  app.add_option("--delay", delay, "answer command CMD after MS milliseconds, as CMD:MS");
  app.add_option("--drop-seq", dropSeq, "leave out packet SEQ of every multi-packet answer");
  app.add_option("--drop-rate", config.faults.dropRate, "chance of leaving out each packet of a multi-packet answer")
      ->check(CLI::Range(0.0, 1.0));
  app.add_flag("--reorder", config.faults.reorder, "send the packets of multi-packet answers shuffled");
  app.add_flag("--stop-before-last", config.faults.stopBeforeLast, "never send the last packet of a multi-packet answer");
  app.add_option("--fault-cmd", faultCommands, "the drop, reorder and stop faults touch only command CMD's multi-packet sends");
  app.add_option("--refuse-packet", refusePacket,
                 "refuse packet SEQ of command CMD (9, 22, 23, 160-168, 176) with STATUS, the first TIMES times "
                 "(default 1, 0 always), as CMD:SEQ:STATUS[:TIMES]");
  app.add_option("--install-ms", config.faults.installMs, "firmware: milliseconds from the last acknowledgement to the final packet")
      ->check(CLI::Range(0, 3600000));
  int installStatus = 0;
  app.add_option("--install-status", installStatus, "firmware: status byte of the final packet (0 installed)")
      ->check(CLI::Range(0, 255));
  app.add_option("--close-after", config.faults.closeAfterPackets, "close the link after sending N packets");
  app.add_option("--seed", config.faults.seed, "seed of the random faults");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;  // usage errors exit 2, whatever the parser's own code
  }

  // Usage errors exit 2, failures 1.
  auto bad = [](const std::string& what) {
    std::cerr << "hexlane-sim: " << what << "\n";
    return 2;
  };
  auto fail = [](const std::string& what) {
    std::cerr << "hexlane-sim: " << what << "\n";
    return 1;
  };
  for (const std::string& s : info) {
    const size_t eq = s.find('=');
    const int k = eq == 1 ? s[0] - '0' : 0;
    if (k < 1 || k > 8) return bad("--info takes K=TEXT with K from 1 to 8: " + s);
    config.info[k - 1] = s.substr(eq + 1);
  }
  for (const std::string& s : refuse) {
    long c = 0, st = 0;
    uint8_t code = 0;
    if (!ParsePair(s, &c, &st) || !ParseCommand(c, &code) || st < 1 || st > 255)
      return bad("--refuse takes CMD:STATUS (status 1 to 255): " + s);
    config.faults.refuse[code] = static_cast<uint8_t>(st);
  }
  for (const std::string& s : delay) {
    long c = 0, ms = 0;
    uint8_t code = 0;
    if (!ParsePair(s, &c, &ms) || !ParseCommand(c, &code) || ms < 0) return bad("--delay takes CMD:MS: " + s);
    config.faults.delayMs[code] = static_cast<int32_t>(ms);
  }
  for (int c : silent) {
    uint8_t code = 0;
    if (!ParseCommand(c, &code)) return bad("--silent takes a command code 0 to 255");
    config.faults.silent.insert(code);
  }
  config.faults.installStatus = static_cast<uint8_t>(installStatus);
  for (int c : faultCommands) {
    uint8_t code = 0;
    if (!ParseCommand(c, &code)) return bad("--fault-cmd takes a command code 0 to 255");
    config.faults.multiPacketCommands.insert(code);
  }
  for (const std::string& s : refusePacket) {
    long v[4] = {0, 0, 0, 1};
    const int n = ParseNumbers(s, v);
    uint8_t code = 0;
    if ((n != 3 && n != 4) || !ParseCommand(v[0], &code) || v[1] < 1 || v[1] > 0xFFFFFFFFL || v[2] < 1 ||
        v[2] > 255 || v[3] < 0)
      return bad("--refuse-packet takes CMD:SEQ:STATUS[:TIMES] (sequence from 1, status 1 to 255): " + s);
    config.faults.refusePackets.push_back(
        {code, static_cast<uint32_t>(v[1]), static_cast<uint8_t>(v[2]), static_cast<uint32_t>(v[3])});
  }
  config.faults.dropSequences.insert(dropSeq.begin(), dropSeq.end());
  if (!version.empty()) {
    int a = 0, b = 0;
    if (std::sscanf(version.c_str(), "%d.%d", &a, &b) != 2 || a < -128 || a > 127 || b < -128 || b > 127)
      return bad("--protocol takes A.B with numbers from -128 to 127");
    config.version[0] = static_cast<int8_t>(a);
    config.version[1] = static_cast<int8_t>(b);
  }
  if (config.serviceId.size() != 8) return bad("--service-id takes exactly 8 characters");

  // Removed on every way out; the end of main removes it before _Exit.
  struct TempRoot {
    std::filesystem::path path;
    void Remove() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
      path.clear();
    }
    ~TempRoot() { Remove(); }
  } tempRoot;
  if (root.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hexlane-sim.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return fail("cannot create a temporary folder");
    tempRoot.path = tmpl;
    root = tmpl;
    std::cerr << "hexlane-sim: storage in " << root << " (removed at exit)\n";
  }
  config.root = root;
  hxsim::Terminal terminal(config);
  std::string error;
  if (!terminal.Prepare(&error)) return fail(error);

  // Signals are taken by one thread, which stops the session.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  int fd = -1;
  hxsim::PtyPair pty;
  std::filesystem::path usbLink;
  if (usePty) {
    if (!hxsim::OpenPty(&pty, &error)) return fail(error);
    fd = pty.master;
    if (!usbDir.empty()) {
      usbLink = std::filesystem::path(usbDir) / ("usb-hexlane-sim-" + std::to_string(getpid()));
      std::error_code ec;
      std::filesystem::create_symlink(pty.path, usbLink, ec);
      if (ec) return fail("cannot create " + usbLink.string() + ": " + ec.message());
    }
    std::cout << pty.path << std::endl;
  } else {
    const size_t colon = connect.rfind(':');
    long port = colon == std::string::npos ? 0 : std::strtol(connect.c_str() + colon + 1, nullptr, 10);
    if (colon == std::string::npos || port < 1 || port > 65535) return bad("--connect takes HOST:PORT");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(connectWait * 1000));
    for (;;) {
      fd = hxsim::ConnectTcp(connect.substr(0, colon), static_cast<uint16_t>(port), from, &error);
      if (fd >= 0 || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fd < 0) return fail(error);
    std::cerr << "hexlane-sim: connected to " << connect << "\n";
  }

  auto session = hxsim::Session::Start(terminal, fd);
  std::thread([&signals, s = session.get()] {
    int sig = 0;
    sigwait(&signals, &sig);
    s->Stop();
  }).detach();
  session->WaitEnded(-1);
  if (pty.slave >= 0) close(pty.slave);
  if (!usbLink.empty()) {
    std::error_code ec;
    std::filesystem::remove(usbLink, ec);
  }
  tempRoot.Remove();
  std::_Exit(0);  // the signal thread may still wait; nothing else is left to release
}
