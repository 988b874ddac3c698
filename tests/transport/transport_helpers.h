// Test helpers for the transport: terminals played by loopback sockets and
// pty masters, packets, descriptor/thread counts and a watcher that takes
// WiFi reports the way the library's watchers do.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#ifdef _WIN32
#include "transport/win32/win32_transport.h"
#else
#include "transport/posix/posix_transport.h"
#endif
#include "transport/transport.h"

namespace hxtt {

using Bytes = std::vector<uint8_t>;

// The backend of this system (on Windows a socket is a SOCKET, which fits
// an int in the 32-bit build).
#ifdef _WIN32
using Transport = hxt::Win32Transport;
#else
using Transport = hxt::PosixTransport;
#endif

// How long a test waits for what must happen: it returns as soon as it does, so
// this only bounds a failure (sanitizer builds under load are slow).
constexpr int kPatienceMs = 30000;

inline Bytes Packet(uint8_t command, uint32_t total, uint32_t seq, uint8_t attempt, std::size_t payload,
                    uint8_t fill = 0x5A) {
  Bytes p(17 + payload, fill);
  const std::size_t len = p.size();
  p[0] = static_cast<uint8_t>(len & 0xFF);
  p[1] = static_cast<uint8_t>(len >> 8);
  p[2] = 0;
  p[3] = command;
  std::memcpy(&p[4], "0001", 4);
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(total >> (8 * i));
  for (int i = 0; i < 4; ++i) p[12 + i] = static_cast<uint8_t>(seq >> (8 * i));
  p[16] = attempt;
  return p;
}

inline uint32_t SeqOf(const Bytes& p) {
  return p[12] | (p[13] << 8) | (p[14] << 16) | (static_cast<uint32_t>(p[15]) << 24);
}

// Cuts a byte stream into packets by their length field; false when it does not frame.
inline bool Split(const Bytes& stream, std::vector<Bytes>* out) {
  std::size_t at = 0;
  while (at + 2 <= stream.size()) {
    const std::size_t len = stream[at] | (stream[at + 1] << 8);
    if (len < 17 || at + len > stream.size()) return false;
    out->emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                      stream.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
  }
  return at == stream.size();
}

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kPatienceMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

#ifndef _WIN32
inline int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}
inline int CountFds() { return CountEntries("/proc/self/fd"); }
inline int CountThreads() { return CountEntries("/proc/self/task"); }
#endif

constexpr uint32_t kLoopback = 0x7F000001;

#ifdef _WIN32
inline bool StartSockets() {
  static const bool started = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  return started;
}
inline void CloseSocket(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }
#else
inline void CloseSocket(int fd) { ::close(fd); }
#endif

inline int FreePort() {
#ifdef _WIN32
  if (!StartSockets()) return 0;
  const int s = static_cast<int>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  int len;
#else
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  socklen_t len;
#endif
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(kLoopback);
  len = sizeof sa;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  CloseSocket(s);
  return port;
}

// Opens the listener on a free loopback port (parallel test processes race for ports).
inline int32_t OpenListener(hx::ITransport& t, int* port) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    *port = FreePort();
    const int32_t h = t.OpenLink(hxt::kKindWifi, *port, static_cast<int32_t>(kLoopback), 0);
    if (h != 0) return h;
  }
  return 0;
}

// A terminal's socket, connected to 127.0.0.1:port from the given source address.
inline int Connect(int port, uint32_t from = 0, int rcvbuf = 0) {
#ifdef _WIN32
  if (!StartSockets()) return -1;
  const int s = static_cast<int>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  const BOOL one = TRUE;
  auto opt = [](const auto* v) { return reinterpret_cast<const char*>(v); };
#else
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  auto opt = [](const auto* v) { return v; };
#endif
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, opt(&one), sizeof one);  // small packets go out at once, as from a terminal
  if (rcvbuf > 0) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, opt(&rcvbuf), sizeof rcvbuf);
  if (from != 0) {
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(from);
    if (::bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
      CloseSocket(s);
      return -1;
    }
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(kLoopback);
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    CloseSocket(s);
    return -1;
  }
  return s;
}

inline void WriteAll(int fd, const Bytes& b) {
  std::size_t at = 0;
  while (at < b.size()) {
#ifdef _WIN32
    const int n = ::send(static_cast<SOCKET>(fd), reinterpret_cast<const char*>(b.data() + at),
                         static_cast<int>(b.size() - at), 0);
#else
    ssize_t n = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, b.data() + at, b.size() - at);  // a pty master
#endif
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// Up to n bytes that arrive within timeoutMs; 0 on time-out, -1 at the end or a failure.
inline long ReadSome(int fd, uint8_t* buf, std::size_t n, int timeoutMs) {
#ifdef _WIN32
  fd_set in;
  FD_ZERO(&in);
  FD_SET(static_cast<SOCKET>(fd), &in);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (::select(0, &in, nullptr, nullptr, &tv) <= 0) return 0;
  const int r = ::recv(static_cast<SOCKET>(fd), reinterpret_cast<char*>(buf), static_cast<int>(n), 0);
#else
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return 0;
  const ssize_t r = ::read(fd, buf, n);
#endif
  return r > 0 ? static_cast<long>(r) : -1;
}

// True when the peer closes within timeoutMs (no byte comes first).
inline bool SeesEnd(int fd, int timeoutMs = kPatienceMs) {
  uint8_t one = 0;
  return ReadSome(fd, &one, 1, timeoutMs) < 0;
}

// The next close of fd resets the connection instead of ending it in order.
inline void SetAbortiveClose(int fd) {
  const linger abortive{1, 0};
#ifdef _WIN32
  ::setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
               sizeof abortive);
#else
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
#endif
}

inline void ShutdownBoth(int fd) {
#ifdef _WIN32
  ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
#else
  ::shutdown(fd, SHUT_RDWR);
#endif
}

// Reads exactly n bytes from a socket or pty master, or fewer on time-out / end.
inline Bytes ReadFor(int fd, std::size_t n, int timeoutMs = kPatienceMs) {
  Bytes out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t buf[65536];
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const long r = ReadSome(fd, buf, std::min(sizeof buf, n - out.size()), static_cast<int>(left.count()));
    if (r <= 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

// Everything a link received within the time, read the way the receive thread does.
inline Bytes ReadLink(hx::ITransport& t, int32_t link, std::size_t n, std::string* from = nullptr,
                      int timeoutMs = kPatienceMs) {
  Bytes out;
  char address[hx::kAddressLen];
  uint8_t buf[4113];
  WaitUntil(
      [&] {
        const int32_t got = t.ReadPacket(link, buf, sizeof buf, address);
        out.insert(out.end(), buf, buf + got);
        if (got > 0 && from) *from = address;
        return out.size() >= n;
      },
      timeoutMs);
  return out;
}

#ifndef _WIN32
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  Pty() {
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~Pty() {
    CloseMaster();
    if (slave >= 0) ::close(slave);
  }
  void CloseMaster() {
    if (master >= 0) ::close(master);
    master = -1;
  }
};
#endif

struct Report {
  int32_t link;
  std::string address;
};

// Takes reports like the library's watchers: wait, reset, one call per wake-up.
class Watcher {
 public:
  enum Kind { kAccept, kClose };
  Watcher(hx::ITransport& t, Kind kind) : t_(t), kind_(kind) {
    if (kind_ == kAccept)
      t_.SetAcceptEvent(&event_);
    else
      t_.SetAcceptCloseEvent(&event_);
    thread_ = std::thread([this] { Run(); });
  }
  ~Watcher() {
    stop_.Set();
    thread_.join();
    if (kind_ == kAccept)
      t_.SetAcceptEvent(nullptr);
    else
      t_.SetAcceptCloseEvent(nullptr);
  }
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> lock(m_);
    return reports_;
  }
  bool WaitFor(std::size_t n, int timeoutMs = kPatienceMs) {
    return WaitUntil([&] { return Reports().size() >= n; }, timeoutMs);
  }

 private:
  void Run() {
    hx::Event* events[] = {&stop_, &event_};
    for (;;) {
      if (hx::WaitAny(events, 2, hx::kInfinite) == 0) return;
      event_.Reset();
      int32_t link = 0;
      char address[hx::kAddressLen];
      const int32_t r = kind_ == kAccept ? t_.GetWifiNewAccept(&link, address) : t_.GetWifiCloseIP(&link, address);
      if (r == 0) {
        std::lock_guard<std::mutex> lock(m_);
        reports_.push_back({link, address});
      }
    }
  }

  hx::ITransport& t_;
  Kind kind_;
  hx::Event event_;
  hx::Event stop_;
  std::mutex m_;
  std::vector<Report> reports_;
  std::thread thread_;
};

}  // namespace hxtt
