// Win32: a folder is known by its attributes (it cannot be opened as a
// file); anything else opened is kept only when the handle is a disk file,
// not a device such as NUL or CON, nor a pipe.
#include "platform/regular_file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdint>

namespace hx {

RegularOpen OpenRegularFile(const char* path, std::FILE** file) {
  *file = nullptr;
  if (!path) return RegularOpen::kFailed;
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return RegularOpen::kNotRegular;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return RegularOpen::kFailed;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return RegularOpen::kNotRegular;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return RegularOpen::kFailed;
  }
  *file = _fdopen(fd, "rb");
  if (*file) return RegularOpen::kOpened;
  _close(fd);
  return RegularOpen::kFailed;
}

bool OpenFileSize(std::FILE* file, uint64_t* size) {
  if (!file) return false;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  LARGE_INTEGER n{};
  if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &n) || n.QuadPart < 0) return false;
  *size = static_cast<uint64_t>(n.QuadPart);
  return true;
}

}  // namespace hx
