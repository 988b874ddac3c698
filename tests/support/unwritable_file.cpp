// POSIX: permission bits, and for root a file-system user id of nobody on the
// calling thread only (Linux's fsuid is per thread, and giving up uid 0
// there also drops the capabilities that override permissions).
// Windows: the read-only attribute, and a handle that shares reading only,
// because wine running as root opens a read-only file for writing all the same.
#include "support/unwritable_file.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#ifdef __linux__
#include <sys/fsuid.h>
#endif
#endif

namespace hxtest {

namespace fs = std::filesystem;

namespace {

#if defined(__linux__)
constexpr uid_t kNobody = 65534;
#endif

}  // namespace

UnwritableFile::UnwritableFile(const fs::path& file) : file_(file), folder_(file.parent_path()) {
  const fs::perms readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(file_, readable, fs::perm_options::replace);
  fs::permissions(folder_, readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::replace);
#ifdef _WIN32
  const HANDLE h = CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) holder_ = reinterpret_cast<intptr_t>(h);
#else
  privileged_ = geteuid() == 0;
#ifdef __linux__
  if (privileged_) setfsuid(kNobody);
#endif
#endif
}

UnwritableFile::~UnwritableFile() {
#ifdef _WIN32
  if (holder_ != -1) CloseHandle(reinterpret_cast<HANDLE>(holder_));
#elif defined(__linux__)
  if (privileged_) setfsuid(0);
#endif
  std::error_code ec;
  fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, ec);
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
}

bool UnwritableFile::Refused() const {
  std::FILE* f = std::fopen(file_.string().c_str(), "r+b");
  if (!f) return true;
  std::fclose(f);
  return false;
}

}  // namespace hxtest
