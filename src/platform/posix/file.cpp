// POSIX files: new files made only where no file or link exists (O_EXCL),
// put in another's place by rename, and file descriptors for writing into
// an existing file in place.
#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>

#include "platform/unique_number.h"

namespace hx {

std::FILE* CreateUniqueFile(const std::string& prefix, const char* suffix, std::string& path) {
  path.clear();
  for (int attempt = 0; attempt < 64; ++attempt) {
    char unique[24];
    std::snprintf(unique, sizeof unique, "%016llx", static_cast<unsigned long long>(UniqueNumber(::getpid())));
    std::string name = prefix + unique + suffix;
    // O_EXCL alone already refuses a link planted under the name; O_NOFOLLOW
    // says so where the reader looks.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
      ::close(fd);
      ::unlink(name.c_str());
      return nullptr;
    }
    path = std::move(name);
    return f;
  }
  return nullptr;
}

void CopyAccessRights(const std::string& from, std::FILE* to) {
  struct stat st {};
  // The permission bits only: a set-user-id bit must not pass to content
  // that came from elsewhere.
  if (::stat(from.c_str(), &st) == 0) (void)::fchmod(::fileno(to), st.st_mode & 0777);
}

bool FlushToDisk(std::FILE* f) { return std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0; }

bool RenameOver(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

struct CInPlaceFile::Impl {
  int fd = -1;
  bool regular = false;
};

namespace {

// A pipe whose reader has gone raises SIGPIPE, which would end the host
// process: keep it blocked on this thread during the write and take back one
// that the write raised, so that the write only fails with EPIPE.
class CPipeSignalGuard {
 public:
  CPipeSignalGuard() {
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    m_bWasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
  }
  ~CPipeSignalGuard() {
    if (m_bRaised && !m_bWasPending) {
      const timespec none{};
      while (sigtimedwait(&m_set, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  void Raised() { m_bRaised = true; }

 private:
  sigset_t m_set;
  sigset_t m_old;
  bool m_bWasPending = false;
  bool m_bRaised = false;
};

}  // namespace

CInPlaceFile::CInPlaceFile() : impl_(std::make_unique<Impl>()) {}

CInPlaceFile::~CInPlaceFile() {
  if (impl_->fd >= 0) ::close(impl_->fd);
}

CInPlaceFile::Opened CInPlaceFile::OpenExisting(const char* path) {
  if (impl_->fd >= 0) Close();
  // Non-blocking only for the open itself: a pipe without a reader fails
  // with ENXIO at once, a serial line does not wait for its carrier.
  const int fd = ::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Opened::kMissing : Opened::kRefused;
  struct stat st {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return Opened::kRefused;
  }
  impl_->fd = fd;
  impl_->regular = S_ISREG(st.st_mode);
  return S_ISREG(st.st_mode) ? Opened::kRegular : Opened::kOther;
}

bool CInPlaceFile::IsOpen() const { return impl_->fd >= 0; }

bool CInPlaceFile::Truncate() { return impl_->fd >= 0 && ::ftruncate(impl_->fd, 0) == 0; }

bool CInPlaceFile::Write(const void* data, size_t size) {
  if (impl_->fd < 0) return false;
  std::optional<CPipeSignalGuard> guard;
  if (!impl_->regular) guard.emplace();
  const char* p = static_cast<const char*>(data);
  while (size != 0) {
    const ssize_t n = ::write(impl_->fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE && guard) guard->Raised();
      return false;
    }
    if (n == 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CInPlaceFile::Close() {
  if (impl_->fd < 0) return false;
  const int fd = impl_->fd;
  impl_->fd = -1;
  return ::close(fd) == 0;
}

}  // namespace hx
