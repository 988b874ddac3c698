// Carries a simulated terminal's packets over a link: a TCP connection to a
// WiFi listener, or the master side of a pty that the host opens as a serial
// line or a USB terminal. The byte stream is the packets back to back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/link_io.h"
#include "sim/terminal.h"

namespace hxsim {

class Session {
 public:
  // Serves fd (taken over, closed at the end; on Windows a Winsock socket) on
  // a thread of its own until the peer closes, a fault closes the link, or Stop.
  static std::unique_ptr<Session> Start(Terminal& terminal, int fd);
  ~Session();  // Stop, then join
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Stop();
  // True once the session has ended (waits up to timeoutMs; negative: for ever).
  bool WaitEnded(int32_t timeoutMs);
  bool Ended() const { return ended_.load(); }

 private:
  Session(Terminal& terminal, std::unique_ptr<LinkIo> io);
  void Run();
  bool Send(const Answer& answer);  // false when the link is to close

  Terminal& terminal_;
  std::unique_ptr<LinkIo> io_;  // null when the link could not be served
  void MarkEnded();

  std::atomic<bool> ended_{false};
  std::mutex endLock_;  // with endedCv_: waiters sleep until the end, not in slices
  std::condition_variable endedCv_;
  std::thread thread_;
};

// Connects to host:port as a terminal; from, when not empty, is the IPv4
// source address to bind ("127.0.0.5"). Returns the socket, or -1 with *error.
// (A Winsock SOCKET fits an int in the 32-bit Windows build.)
int ConnectTcp(const std::string& host, uint16_t port, const std::string& from, std::string* error);

// A pty pair in raw mode. The session serves master; keep slave open while the
// host may open the device (a pty without any open slave reports hang-ups).
struct PtyPair {
  int master = -1;
  int slave = -1;
  std::string path;  // the slave device, for HEXLANE_COM<n> or HEXLANE_USB_DIR
};
// POSIX only: on Windows it fails with *error saying so.
bool OpenPty(PtyPair* pty, std::string* error);
// Closes the slave side once nobody opens the device any more.
void ClosePtySlave(PtyPair* pty);

}  // namespace hxsim
