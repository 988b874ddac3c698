// The WiFi listener and accepting connections.
#include "transport/posix/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "hexlane/hexlane.h"
#include "transport/posix/fd.h"
#include "transport/transport.h"

namespace hxt {

namespace {
int OpenSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
}  // namespace

int32_t OpenListening(Listener& ls, int32_t port, int32_t bindAddress) {
  ls.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (ls.fd < 0) return kErrCannotOpen;
  const int one = 1;
  ::setsockopt(ls.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(static_cast<uint32_t>(bindAddress));
  ls.spareFd = OpenSpare();
  if (ls.spareFd < 0 || ::bind(ls.fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(ls.fd, SOMAXCONN) != 0) {
    CloseListening(ls);
    return kErrCannotOpen;
  }
  return 0;
}

void CloseListening(Listener& ls) {
  fd::Close(ls.fd);
  fd::Close(ls.spareFd);
}

AcceptStop AcceptSome(Listener& ls, const std::function<void(int fd, const std::string& address)>& onAccepted,
                      const std::function<void(int32_t reason)>& onRefused) {
  if (ls.spareFd < 0) ls.spareFd = OpenSpare();
  // A bounded batch per call, so a flood of connections cannot keep other links waiting.
  for (int batch = 0; batch < 64; ++batch) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(ls.fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return AcceptStop::kDrained;
      if ((errno == EMFILE || errno == ENFILE) && ls.spareFd >= 0) {
        // No descriptor for it: take it with the spare one and close it, so
        // the terminal learns at once instead of waiting in the backlog.
        fd::Close(ls.spareFd);
        int refused = ::accept4(ls.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (refused >= 0) {
          fd::Close(refused);
          onRefused(HX_ERR_NO_DESCRIPTOR);
        }
        ls.spareFd = OpenSpare();
        continue;
      }
      return AcceptStop::kPause;  // out of memory or buffers: the connection waits and is tried again
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // packets are small request/answer pairs
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    onAccepted(fd, text);
  }
  return AcceptStop::kBatchFull;
}

}  // namespace hxt
