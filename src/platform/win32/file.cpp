// Win32 files: new files created only where no file exists (CREATE_NEW),
// put in another's place by MoveFileEx, and writing into an existing file
// where it lies.
#include "platform/file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdint>

#include "platform/unique_number.h"

namespace hx {

std::FILE* CreateUniqueFile(const std::string& prefix, const char* suffix, std::string& path) {
  path.clear();
  for (int attempt = 0; attempt < 64; ++attempt) {
    char unique[24];
    std::snprintf(unique, sizeof unique, "%016llx",
                  static_cast<unsigned long long>(UniqueNumber(GetCurrentProcessId())));
    std::string name = prefix + unique + suffix;
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) continue;
      return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    std::FILE* f = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (f == nullptr) {
      if (fd >= 0)
        _close(fd);
      else
        CloseHandle(h);
      DeleteFileA(name.c_str());
      return nullptr;
    }
    path = std::move(name);
    return f;
  }
  return nullptr;
}

void CopyAccessRights(const std::string&, std::FILE*) {
  // A new file takes the rights its folder gives, as the file it replaces did.
}

bool FlushToDisk(std::FILE* f) {
  if (std::fflush(f) != 0) return false;
  const intptr_t h = _get_osfhandle(_fileno(f));
  return h != -1 && FlushFileBuffers(reinterpret_cast<HANDLE>(h)) != 0;
}

bool RenameOver(const std::string& from, const std::string& to) {
  // While another rename replaces the same target, or a scanner has just
  // opened it, the system refuses for a moment: a short, bounded retry.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD e = GetLastError();
    if ((e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) || attempt == 50) return false;
    Sleep(10);
  }
}

struct CInPlaceFile::Impl {
  HANDLE h = INVALID_HANDLE_VALUE;
};

CInPlaceFile::CInPlaceFile() : impl_(std::make_unique<Impl>()) {}

CInPlaceFile::~CInPlaceFile() {
  if (impl_->h != INVALID_HANDLE_VALUE) CloseHandle(impl_->h);
}

CInPlaceFile::Opened CInPlaceFile::OpenExisting(const char* path) {
  if (impl_->h != INVALID_HANDLE_VALUE) Close();
  // Sharing deletion too: a writer that only looks at the file must not keep
  // another from putting a new file in its place.
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? Opened::kMissing : Opened::kRefused;
  }
  impl_->h = h;
  return GetFileType(h) == FILE_TYPE_DISK ? Opened::kRegular : Opened::kOther;
}

bool CInPlaceFile::IsOpen() const { return impl_->h != INVALID_HANDLE_VALUE; }

bool CInPlaceFile::Truncate() {
  if (impl_->h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER zero{};
  return SetFilePointerEx(impl_->h, zero, nullptr, FILE_BEGIN) && SetEndOfFile(impl_->h);
}

bool CInPlaceFile::Write(const void* data, size_t size) {
  if (impl_->h == INVALID_HANDLE_VALUE) return false;
  const char* p = static_cast<const char*>(data);
  while (size != 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!WriteFile(impl_->h, p, chunk, &n, nullptr) || n == 0) return false;
    p += n;
    size -= n;
  }
  return true;
}

bool CInPlaceFile::Close() {
  if (impl_->h == INVALID_HANDLE_VALUE) return false;
  HANDLE h = impl_->h;
  impl_->h = INVALID_HANDLE_VALUE;
  return CloseHandle(h) != 0;
}

}  // namespace hx
