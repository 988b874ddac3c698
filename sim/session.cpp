// One thread per link: it waits on the descriptor, a stop pipe and the
// terminal's outbox, cuts the bytes into packets by their length field and
// writes the terminal's answers and the packets it sends of its own accord.
// The descriptor is non-blocking so that Stop is never held up by a host that
// stops reading.
#include "sim/session.h"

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
#include <cstring>
#include <vector>

#include "sim/wire.h"

namespace hxsim {

namespace {


bool IsSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

void SetCloexec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

}  // namespace

std::unique_ptr<Session> Session::Start(Terminal& terminal, int fd) {
  std::unique_ptr<Session> s(new Session(terminal, fd));
  if (pipe(s->stopPipe_) != 0 || pipe(s->wakePipe_) != 0) {
    close(fd);
    s->fd_ = -1;
    s->ended_ = true;
    return s;
  }
  for (int p : {s->stopPipe_[0], s->stopPipe_[1], s->wakePipe_[0], s->wakePipe_[1]}) {
    SetCloexec(p);
    fcntl(p, F_SETFL, fcntl(p, F_GETFL) | O_NONBLOCK);
  }
  terminal.Attach(s.get(), [w = s->wakePipe_[1]] {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(w, &c, 1);  // a full pipe wakes all the same
  });
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  s->isSocket_ = IsSocket(fd);
  s->thread_ = std::thread([p = s.get()] { p->Run(); });
  return s;
}

Session::Session(Terminal& terminal, int fd) : terminal_(terminal), fd_(fd) {}

Session::~Session() {
  Stop();
  if (thread_.joinable()) thread_.join();
  terminal_.Detach(this);
  for (int& p : stopPipe_)
    if (p >= 0) close(p);
  for (int& p : wakePipe_)
    if (p >= 0) close(p);
  if (fd_ >= 0) close(fd_);
}

void Session::Stop() {
  if (stopPipe_[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(stopPipe_[1], &c, 1);
  }
}

bool Session::WaitEnded(int32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!ended_.load()) {
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool Session::Pause(int32_t ms) {
  struct pollfd pfd = {stopPipe_[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    const int r = poll(&pfd, 1, static_cast<int>(left.count()));
    if (r > 0) return false;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool Session::WriteAll(const uint8_t* data, size_t len) {
  const bool socket = isSocket_;
  size_t done = 0;
  while (done < len) {
    const ssize_t n = socket ? send(fd_, data + done, len - done, MSG_NOSIGNAL) : write(fd_, data + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd pfds[2] = {{fd_, POLLOUT, 0}, {stopPipe_[0], POLLIN, 0}};
      if (poll(pfds, 2, -1) < 0 && errno != EINTR) return false;
      if (pfds[1].revents) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool Session::Send(const Answer& answer) {
  for (const wire::Packet& p : answer.packets)
    if (!WriteAll(p.data(), p.size())) return false;
  return !answer.closeLink;
}

void Session::Run() {
  std::vector<uint8_t> buf;
  uint8_t chunk[8192];
  bool running = true;
  while (running) {
    struct pollfd pfds[3] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (poll(pfds, 3, terminal_.MsUntilDue()) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pfds[1].revents) break;
    if (pfds[2].revents) {
      char drain[64];
      while (read(wakePipe_[0], drain, sizeof drain) > 0) {
      }
    }
    if (pfds[0].revents) {
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n == 0) break;
      if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) break;
      if (n > 0) buf.insert(buf.end(), chunk, chunk + n);
    }
    size_t pos = 0;
    while (running && buf.size() - pos >= 2) {
      const size_t len = wire::U16(buf.data() + pos);
      // The length field is the only bound: requests carry paths of up to 4181 bytes.
      if (len < wire::kHeader) {
        // No length to trust: what is buffered cannot be split any more.
        pos = buf.size();
        break;
      }
      if (buf.size() - pos < len) break;
      const Answer answer = terminal_.Handle(buf.data() + pos, len);
      pos += len;
      if (answer.delayMs > 0 && !Pause(answer.delayMs)) running = false;
      if (running) running = Send(answer);
    }
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(pos));
    if (running) running = Send(terminal_.TakeDue());
  }
  terminal_.Detach(this);
  if (isSocket_) shutdown(fd_, SHUT_RDWR);
  close(fd_);
  fd_ = -1;
  ended_ = true;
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
  const int r = connect(fd, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  if (r != 0) return fail("cannot connect to " + host + ":" + std::to_string(port) + ": " + std::strerror(errno), fd);
  const int one = 1;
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

}  // namespace hxsim
