// POSIX: the name is looked at before the open, so no device or pipe is
// opened at all; the open itself does not block and the descriptor is looked
// at again, for a name that was replaced in between.
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hx {

RegularOpen OpenRegularFile(const char* path, std::FILE** file) {
  *file = nullptr;
  struct stat st {};
  if (!path || ::stat(path, &st) != 0) return RegularOpen::kFailed;
  if (!S_ISREG(st.st_mode)) return RegularOpen::kNotRegular;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return RegularOpen::kFailed;
  RegularOpen result = RegularOpen::kFailed;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) == 0 && flags >= 0) {
    if (!S_ISREG(st.st_mode)) {
      result = RegularOpen::kNotRegular;
    } else if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
      *file = ::fdopen(fd, "rb");
      if (*file) return RegularOpen::kOpened;
    }
  }
  ::close(fd);
  return result;
}

bool OpenFileSize(std::FILE* file, uint64_t* size) {
  struct stat st {};
  if (!file || ::fstat(::fileno(file), &st) != 0 || st.st_size < 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

}  // namespace hx
