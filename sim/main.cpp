// hexlane-sim: simulated terminals on real links, for trying the library and
// the hexlane tool without hardware. Each terminal runs on a thread of its
// own: on a pty until interrupted, or on a TCP connection until it closes
// (with --serve: connecting again, so that one simulator serves many runs).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/options.h"
#include "sim/program_log.h"
#include "sim/program_os.h"
#include "sim/session.h"
#include "sim/terminal.h"

namespace {

namespace fs = std::filesystem;

// The sessions running now, so that a signal stops them all, and pauses that
// a stop cuts short.
class Live {
 public:
  bool Add(hxsim::Session* s) {
    std::lock_guard<std::mutex> lock(m_);
    if (stopping_) return false;
    sessions_.insert(s);
    return true;
  }
  void Remove(hxsim::Session* s) {
    std::lock_guard<std::mutex> lock(m_);
    sessions_.erase(s);
  }
  void StopAll() {
    std::lock_guard<std::mutex> lock(m_);
    stopping_ = true;
    for (hxsim::Session* s : sessions_) s->Stop();
    cv_.notify_all();
  }
  bool Stopping() {
    std::lock_guard<std::mutex> lock(m_);
    return stopping_;
  }
  // False when stopped before ms passed.
  bool SleepFor(int ms) {
    std::unique_lock<std::mutex> lock(m_);
    return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::set<hxsim::Session*> sessions_;
  bool stopping_ = false;
};

struct Unit {
  std::unique_ptr<hxsim::Terminal> terminal;
  std::string from;
  hxsim::PtyPair pty;
  fs::path usbLink;
  std::thread worker;
  int result = 0;
};

// Serves one session to its end; false when it was not started because of a stop.
bool ServeOne(hxsim::Terminal& terminal, int fd, Live& live) {
  auto session = hxsim::Session::Start(terminal, fd);
  const bool added = live.Add(session.get());
  if (!added) session->Stop();
  session->WaitEnded(-1);
  live.Remove(session.get());
  return added;
}

int ServeConnect(Unit& u, const hxsim::SimOptions& o, Live& live) {
  const std::string where = o.connect + (u.from.empty() ? "" : " from " + u.from);
  for (bool first = true;; first = false) {
    std::string error;
    int fd = -1;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(first ? static_cast<int64_t>(o.connectWait * 1000) : 0);
    // Between two tool runs nobody listens: in serve mode keep trying, backing off to a few times a second.
    int backoff = 20;
    while (!live.Stopping()) {
      fd = hxsim::ConnectTcp(o.host, o.port, u.from, &error);
      if (fd >= 0 || (!o.serve && std::chrono::steady_clock::now() >= deadline)) break;
      if (!live.SleepFor(backoff)) break;
      if (o.serve) backoff = std::min(backoff * 2, 250);
    }
    if (fd < 0) {
      if (live.Stopping()) return 0;
      hxsim::LogLine(error);
      return 1;
    }
    hxsim::LogLine("connected to " + where);
    if (!ServeOne(*u.terminal, fd, live) || !o.serve) return 0;
    hxsim::LogLine("the link to " + where + " closed; connecting again");
    if (!live.SleepFor(100)) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  hxsim::SimOptions o;
  if (const int code = hxsim::ParseOptions(argc, argv, &o); code >= 0) return code;
  auto fail = [](const std::string& what) {
    hxsim::LogLine(what);
    return 1;
  };

  // Removed on every way out; the end of main removes it before _Exit.
  struct TempRoot {
    fs::path path;
    void Remove() {
      std::error_code ec;
      if (!path.empty()) fs::remove_all(path, ec);
      path.clear();
    }
    ~TempRoot() { Remove(); }
  } tempRoot;
  if (o.root.empty()) {
    o.root = hxsim::MakeTempFolder("hexlane-sim.");
    if (o.root.empty()) return fail("cannot create a temporary folder");
    tempRoot.path = o.root;
    hxsim::LogLine("storage in " + o.root + " (removed at exit)");
  }

  // Several terminals: each its own storage folder, serial number and address.
  const std::string firstFrom = o.from.empty() && o.count > 1 ? "127.0.0.1" : o.from;
  std::vector<Unit> units(static_cast<size_t>(o.count));
  for (int i = 0; i < o.count; ++i) {
    Unit& u = units[static_cast<size_t>(i)];
    hxsim::TerminalConfig config = o.config;
    if (o.count > 1) {
      config.root = fs::path(o.root) / ("term" + std::to_string(i + 1));
      std::string serial = std::to_string(i + 1);
      config.info[1] = "SIM" + std::string(7 - std::min<size_t>(7, serial.size()), '0') + serial;
    } else {
      config.root = o.root;
    }
    if (!firstFrom.empty()) {
      u.from = hxsim::AddressAfter(firstFrom, i);
      if (u.from.empty()) return fail("not an IPv4 address: " + firstFrom);
    }
    u.terminal = std::make_unique<hxsim::Terminal>(config);
    std::string error;
    if (!u.terminal->Prepare(&error)) return fail(error);
  }

  // Signals stop every session; SIGUSR1 sends the message.
  Live live;
  hxsim::TakeSignals([&live] { live.StopAll(); },
                     [&units, &o] {
                       for (Unit& u : units) u.terminal->SendMessage(o.signalMessage);
                     });

  if (o.pty) {
    for (size_t i = 0; i < units.size(); ++i) {
      Unit& u = units[i];
      std::string error;
      if (!hxsim::OpenPty(&u.pty, &error)) return fail(error);
      if (!o.usbDir.empty()) {
        std::string name = "usb-hexlane-sim-" + std::to_string(hxsim::ProcessNumber());
        if (units.size() > 1) name.append("-").append(std::to_string(i + 1));
        u.usbLink = fs::path(o.usbDir) / name;
        std::error_code ec;
        fs::create_symlink(u.pty.path, u.usbLink, ec);
        if (ec) {
          const std::string what = "cannot create " + u.usbLink.string() + ": " + ec.message();
          u.usbLink.clear();
          for (Unit& v : units)
            if (!v.usbLink.empty()) fs::remove(v.usbLink, ec);
          return fail(what);
        }
      }
      std::cout << u.pty.path << "\n";
    }
    std::cout.flush();
  }

  for (Unit& u : units) {
    u.worker = std::thread([&u, &o, &live] {
      if (o.pty) {
        ServeOne(*u.terminal, u.pty.master, live);
        u.pty.master = -1;  // the session closed it
      } else {
        u.result = ServeConnect(u, o, live);
      }
    });
  }
  int result = 0;
  for (Unit& u : units) {
    u.worker.join();
    result = std::max(result, u.result);
  }
  for (Unit& u : units) {
    hxsim::ClosePtySlave(&u.pty);
    std::error_code ec;
    if (!u.usbLink.empty()) fs::remove(u.usbLink, ec);
  }
  tempRoot.Remove();
  std::_Exit(result);  // the signal thread may still wait; nothing else is left to release
}
