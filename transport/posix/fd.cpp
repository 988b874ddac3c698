// Descriptor helpers. The wake descriptor is Linux's eventfd: one descriptor
// that is readable while its counter is non-zero.
#include "transport/posix/fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace hxt::fd {

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

void Close(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int MakeWake() { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void Poke(int wakeFd) {
  if (wakeFd < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t r = ::write(wakeFd, &one, sizeof one);
}

void Drain(int wakeFd) {
  uint64_t v = 0;
  [[maybe_unused]] const ssize_t r = ::read(wakeFd, &v, sizeof v);
}

}  // namespace hxt::fd
