// Terminals for tests of ports over real links: the answer to the protocol
// version request, and a farm that plays many terminals from one thread.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "tests/transport/transport_helpers.h"

namespace hxtt {

// Answers the protocol version request (command 16) with the two numbers.
inline std::function<Bytes(const Bytes&)> Versions(int8_t first, int8_t second) {
  return [first, second](const Bytes& request) -> Bytes {
    if (request[3] != 16) return {};
    Bytes answer = hxtt::Packet(16, 1, 1, 0, 2);
    answer[17] = static_cast<uint8_t>(first);
    answer[18] = static_cast<uint8_t>(second);
    return answer;
  };
}

// Plays many terminals from one thread: terminal i answers version (i, -1).
class TerminalFarm {
 public:
  explicit TerminalFarm(std::vector<int> fds) : fds_(std::move(fds)), streams_(fds_.size()) {
    thread_ = std::thread([this] { Run(); });
  }
  ~TerminalFarm() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    std::vector<pollfd> p(fds_.size());
    uint8_t buf[4096];
    while (!stop_) {
      for (std::size_t i = 0; i < fds_.size(); ++i) p[i] = {fds_[i], POLLIN, 0};
      if (::poll(p.data(), p.size(), 10) <= 0) continue;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        const ssize_t n = ::read(fds_[i], buf, sizeof buf);
        if (n <= 0) {
          fds_[i] = -1;  // poll skips it from now on
          continue;
        }
        Bytes& s = streams_[i];
        s.insert(s.end(), buf, buf + n);
        while (s.size() >= 17 && s.size() >= static_cast<std::size_t>(s[0] | (s[1] << 8))) {
          const std::size_t len = s[0] | (s[1] << 8);
          const Bytes request(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(len));
          s.erase(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(len));
          const Bytes answer = Versions(static_cast<int8_t>(i), -1)(request);
          if (!answer.empty()) hxtt::WriteAll(fds_[i], answer);
        }
      }
    }
  }
  std::vector<int> fds_;
  std::vector<Bytes> streams_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace hxtt
