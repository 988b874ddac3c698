// The simulator's links on POSIX systems: a non-blocking descriptor (socket,
// pty master) polled together with a stop pipe and a wake-up pipe; TCP
// connections and raw ptys for the sessions to serve.
#include "sim/link_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "sim/session.h"

namespace hxsim {

namespace {

// Moves bytes between a session and a descriptor using poll, so that another thread can cut a wait
// short by writing to a pipe. LinkIo::Open takes over the descriptor and makes it non-blocking;
// Wait then reports what is ready, Read and WriteAll move the data, and Pause sleeps unless
// stopped. Nothing ever reads the stop pipe, so a single Stop ends the current wait and all later
// ones, whereas Wait empties the wake pipe. ConnectTcp and OpenPty make descriptors that such a
// link can serve.
bool IsSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

void SetCloexec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

class PosixLinkIo final : public LinkIo {
 public:
  explicit PosixLinkIo(int fd) : fd_(fd), isSocket_(IsSocket(fd)) {}
  bool Init() {
    // The arrays start at -1, so after a failure here the destructor closes just the ends that
    // were opened.
    if (pipe(stop_) != 0 || pipe(wake_) != 0) return false;
    for (int p : {stop_[0], stop_[1], wake_[0], wake_[1]}) {
      SetCloexec(p);
      // Wait drains the wake pipe until read finds nothing, and Wake and Stop may meet a full
      // pipe; with blocking ends either would hang.
      SetNonBlocking(p);
    }
    SetNonBlocking(fd_);
    return true;
  }
  ~PosixLinkIo() override {
    Close();
    for (int p : {stop_[0], stop_[1], wake_[0], wake_[1]})
      if (p >= 0) close(p);
  }

  unsigned Wait(int32_t timeoutMs) override {
    struct pollfd pfds[3] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int r = poll(pfds, 3, timeoutMs < 0 ? -1 : timeoutMs);
    // A signal counts as nothing ready, and the caller works out its timeout again; any other poll
    // failure ends the link as a stop would.
    if (r < 0) return errno == EINTR ? 0u : unsigned{kStopped};
    unsigned ready = 0;
    if (pfds[1].revents) ready |= kStopped;
    // poll reports hang-ups and errors without being asked, and they count as readable too, so
    // that Read meets the end of the link.
    if (pfds[0].revents) ready |= kReadable;
    if (pfds[2].revents) {
      ready |= kWoken;
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    return ready;
  }

  // Returns -1 when there is just nothing to read yet, and 0 when the link is over, whether by end
  // of stream or by a real error; Session::Run leaves its loop on 0.
  long Read(uint8_t* buf, size_t cap) override {
    const ssize_t n = read(fd_, buf, cap);
    if (n >= 0) return static_cast<long>(n);
    return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
  }

  bool WriteAll(const uint8_t* data, size_t len) override {
    size_t done = 0;
    while (done < len) {
      // MSG_NOSIGNAL turns the SIGPIPE of a closed connection into an error return, but send works
      // on sockets only, so a pty goes through write.
      const ssize_t n =
          isSocket_ ? send(fd_, data + done, len - done, MSG_NOSIGNAL) : write(fd_, data + done, len - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The stop pipe is watched along with the descriptor, since a peer that has stopped
        // reading may never make room.
        struct pollfd pfds[2] = {{fd_, POLLOUT, 0}, {stop_[0], POLLIN, 0}};
        if (poll(pfds, 2, -1) < 0 && errno != EINTR) return false;
        if (pfds[1].revents) return false;
        continue;
      }
      return false;
    }
    return true;
  }

  bool Pause(int32_t ms) override {
    struct pollfd pfd = {stop_[0], POLLIN, 0};
    // The deadline is fixed once, so a signal that interrupts poll does not lengthen the pause.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      const int r = poll(&pfd, 1, static_cast<int>(left.count()));
      if (r > 0) return false;
      if (r < 0 && errno != EINTR) return false;
    }
  }

  void Close() override {
    // Session::Run closes the link and the destructor does so again; without this test the second
    // close could hit a reused descriptor number.
    if (fd_ < 0) return;
    if (isSocket_) shutdown(fd_, SHUT_RDWR);
    close(fd_);
    fd_ = -1;
  }

  void Wake() override {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(wake_[1], &c, 1);  // a full pipe wakes all the same
  }
  void Stop() override {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(stop_[1], &c, 1);
  }

 private:
  int fd_;
  const bool isSocket_;
  int stop_[2] = {-1, -1};
  int wake_[2] = {-1, -1};
};

}  // namespace

std::unique_ptr<LinkIo> LinkIo::Open(int fd) {
  auto io = std::make_unique<PosixLinkIo>(fd);
  // The object already owns fd, so dropping it here closes the descriptor too, and the caller must
  // not close it again.
  if (!io->Init()) return nullptr;
  return io;
}

int ConnectTcp(const std::string& host, uint16_t port, const std::string& from, std::string* error) {
  auto fail = [&](const std::string& what, int fd) {
    if (error) *error = what;
    if (fd >= 0) close(fd);
    return -1;
  };
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res)
    return fail("cannot resolve " + host, -1);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    freeaddrinfo(res);
    return fail(std::string("socket: ") + std::strerror(errno), -1);
  }
  if (!from.empty()) {
    // The port stays 0, which lets the system choose a free source port.
    struct sockaddr_in src = {};
    src.sin_family = AF_INET;
    if (inet_pton(AF_INET, from.c_str(), &src.sin_addr) != 1) {
      freeaddrinfo(res);
      return fail("not an IPv4 address: " + from, fd);
    }
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&src), sizeof src) != 0) {
      freeaddrinfo(res);
      return fail("cannot bind " + from + ": " + std::strerror(errno), fd);
    }
  }
  // Only the first address found is tried. The socket still blocks here, so this waits for the
  // outcome; LinkIo::Open makes it non-blocking later.
  const int r = connect(fd, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  if (r != 0) return fail("cannot connect to " + host + ":" + std::to_string(port) + ": " + std::strerror(errno), fd);
  const int one = 1;
  // Sends small packets at once instead of holding them back to be merged with later ones.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool OpenPty(PtyPair* pty, std::string* error) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    if (error) *error = std::string("openpty: ") + std::strerror(errno);
    return false;
  }
  SetCloexec(master);
  SetCloexec(slave);
  struct termios tio;
  if (tcgetattr(slave, &tio) == 0) {
    // Raw mode turns off echo, line editing and newline translation, which would alter binary
    // packets.
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
  }
  char name[256];
  if (ttyname_r(slave, name, sizeof name) != 0) {
    if (error) *error = "the pty has no device name";
    close(master);
    close(slave);
    return false;
  }
  pty->master = master;
  pty->slave = slave;
  pty->path = name;
  return true;
}

void ClosePtySlave(PtyPair* pty) {
  if (pty->slave >= 0) close(pty->slave);
  pty->slave = -1;
}

}  // namespace hxsim
