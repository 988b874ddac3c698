// Carries a simulated terminal's packets over a link: a TCP connection to a
// WiFi listener, or the master side of a pty that the host opens as a serial
// line or a USB terminal. The byte stream is the packets back to back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "sim/terminal.h"

namespace hxsim {

class Session {
 public:
  // Serves fd (taken over, closed at the end) on a thread of its own until the
  // peer closes, a fault closes the link, or Stop.
  static std::unique_ptr<Session> Start(Terminal& terminal, int fd);
  ~Session();  // Stop, then join
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Stop();
  // True once the session has ended (waits up to timeoutMs; negative: for ever).
  bool WaitEnded(int32_t timeoutMs);
  bool Ended() const { return ended_.load(); }

 private:
  Session(Terminal& terminal, int fd);
  void Run();
  bool WriteAll(const uint8_t* data, size_t len);
  bool Pause(int32_t ms);  // false when stopped meanwhile
  bool Send(const Answer& answer);  // false when the link is to close

  Terminal& terminal_;
  int fd_;
  bool isSocket_ = false;
  int stopPipe_[2] = {-1, -1};
  int wakePipe_[2] = {-1, -1};  // the terminal's outbox has a packet
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// Connects to host:port as a terminal; from, when not empty, is the IPv4
// source address to bind ("127.0.0.5"). Returns the socket, or -1 with *error.
int ConnectTcp(const std::string& host, uint16_t port, const std::string& from, std::string* error);

// A pty pair in raw mode. The session serves master; keep slave open while the
// host may open the device (a pty without any open slave reports hang-ups).
struct PtyPair {
  int master = -1;
  int slave = -1;
  std::string path;  // the slave device, for HEXLANE_COM<n> or HEXLANE_USB_DIR
};
bool OpenPty(PtyPair* pty, std::string* error);

}  // namespace hxsim
