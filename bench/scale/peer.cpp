// The epoll peer, in a child process of its own so that the library's
// process holds nothing of it (memory, threads and descriptors per terminal
// are measured there).
#include "bench/scale/peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

namespace hxbench {

namespace {

using Clock = std::chrono::steady_clock;

// Returns a connected blocking socket, or -1 with the socket closed again. from is in host byte
// order; 0 skips the bind and leaves the source address to the kernel.
int ConnectFrom(int port, uint32_t from) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  // Without TCP_NODELAY a small answer could be held back until earlier data is acknowledged,
  // which would add to the measured latency.
  const int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  src.sin_addr.s_addr = htonl(from);
  if (from != 0 && ::bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
    ::close(s);
    return -1;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

struct Terminal {
  int fd = -1;
  std::vector<uint8_t> in;
};

struct Due {
  Clock::time_point at;
  int index;
  std::vector<uint8_t> answer;
};

// send may take only part of p, hence the loop. On an error the rest is dropped; MSG_NOSIGNAL
// makes a closed connection an error instead of a SIGPIPE that would end the peer.
void Send(int fd, const std::vector<uint8_t>& p) {
  std::size_t at = 0;
  while (at < p.size()) {
    const ssize_t n = ::send(fd, p.data() + at, p.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// request must hold at least 17 bytes: 3 to 16 are copied, then 16 is cleared. The length counts
// the header and goes low byte first, so a payload of 2 gives 19, 0.
std::vector<uint8_t> Answer(const uint8_t* request, uint8_t cls, std::size_t payload) {
  std::vector<uint8_t> p(17 + payload, 0);
  std::memcpy(p.data() + 3, request + 3, 14);
  p[0] = static_cast<uint8_t>(p.size() & 0xFF);
  p[1] = static_cast<uint8_t>(p.size() >> 8);
  p[2] = cls;
  p[16] = 0;
  return p;
}

}  // namespace

int RunPeer(const PeerPlan& plan, int control, int status) {
  std::vector<Terminal> terms;
  for (int i = 0; i < plan.terminals; ++i) {
    // 127.1.x.y: one source address per terminal, as the connection table keys by address.
    const uint32_t from =
        (127u << 24) | (1u << 16) | (static_cast<uint32_t>(i / 250) << 8) | static_cast<uint32_t>(i % 250 + 1);
    const int fd = ConnectFrom(plan.port, from);
    if (fd < 0) return 2;
    terms.push_back({fd, {}});
  }
  if (plan.rawPort) {
    const int fd = ConnectFrom(plan.rawPort, 0);
    if (fd < 0) return 3;
    terms.push_back({fd, {}});
  }
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, terms[i].fd, &ev);
  }
  epoll_event cev{};
  cev.events = EPOLLIN;
  // No index into terms reaches this value, so it marks the control pipe.
  cev.data.u64 = ~0ull;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, control, &cev);
  const char ready = 1;
  if (::write(status, &ready, 1) != 1) return 4;

  std::deque<Due> due;  // answers fall due in the order they were asked for: one fixed delay
  std::vector<epoll_event> events(256);
  uint8_t buf[65536];
  std::size_t open = terms.size();
  for (;;) {
    if (plan.endWhenClosed && open == 0) return 0;
    // With nothing due the wait has no limit. The cast cuts off fractions, so with 0.6 ms left the
    // timeout is 0 and the loop polls until the answer is due.
    int timeout = -1;
    if (!due.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due.front().at - Clock::now()).count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), timeout);
    for (int k = 0; k < n; ++k) {
      if (events[k].data.u64 == ~0ull) return 0;  // control closed: the run is over
      Terminal& t = terms[events[k].data.u64];
      const ssize_t r = ::recv(t.fd, buf, sizeof buf, MSG_DONTWAIT);
      // Epoll would keep reporting an ended connection, so it is taken out of the set; open counts
      // down for endWhenClosed.
      if (r <= 0) {
        ::epoll_ctl(ep, EPOLL_CTL_DEL, t.fd, nullptr);
        --open;
        continue;
      }
      t.in.insert(t.in.end(), buf, buf + r);
      std::size_t at = 0;
      while (t.in.size() - at >= 17) {
        const std::size_t len = t.in[at] | (t.in[at + 1] << 8);
        // An incomplete packet waits for the next read. Lengths under 17 also stop the loop, since
        // a length of 0 would never move at forward.
        if (len < 17 || t.in.size() - at < len) break;
        const uint8_t* p = t.in.data() + at;
        if (p[2] == 0 && p[3] == 16) {
          std::vector<uint8_t> a = Answer(p, 0, 2);
          a[8] = a[12] = 1;
          a[9] = a[10] = a[11] = a[13] = a[14] = a[15] = 0;
          a[17] = 2;
          a[18] = 1;
          if (plan.answerDelayMs <= 0)
            Send(t.fd, a);
          else
            due.push_back({Clock::now() + std::chrono::milliseconds(plan.answerDelayMs),
                           static_cast<int>(events[k].data.u64), std::move(a)});
        } else if (p[2] == 0 && p[3] == 22) {
          Send(t.fd, Answer(p, 1, 1));
        }
        at += len;
      }
      // Keeps only the unfinished tail for the next read. This has to follow the loop, because p
      // points into t.in.
      t.in.erase(t.in.begin(), t.in.begin() + static_cast<std::ptrdiff_t>(at));
    }
    while (!due.empty() && due.front().at <= Clock::now()) {
      Send(terms[static_cast<std::size_t>(due.front().index)].fd, due.front().answer);
      due.pop_front();
    }
  }
}

pid_t StartPeer(const PeerPlan& plan, int* control, int* status) {
  int c[2], s[2];
  if (::pipe(c) != 0 || ::pipe(s) != 0) return -1;
  const pid_t pid = ::fork();
  // The child must close its copy of control's write end: while it held one, the parent's close
  // would never show up as end of file.
  if (pid == 0) {
    ::close(c[1]);
    ::close(s[0]);
    ::_exit(RunPeer(plan, c[0], s[1]));
  }
  ::close(c[0]);
  ::close(s[1]);
  *control = c[1];
  *status = s[0];
  return pid;
}

// control is closed before the wait, since that close is what ends RunPeer's loop.
void StopPeer(pid_t pid, int control, int status) {
  ::close(control);
  ::close(status);
  int st = 0;
  ::waitpid(pid, &st, 0);
}

}  // namespace hxbench
