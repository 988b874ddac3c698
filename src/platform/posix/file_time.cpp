// POSIX: the modification time from stat, broken down in the local time zone.
#include "platform/file_time.h"

#include <sys/stat.h>
#include <time.h>

namespace hx {

bool FileModifiedLocalTime(const char* path, LocalTime* out) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return false;
  struct tm tmv;
  if (!localtime_r(&st.st_mtime, &tmv)) return false;
  *out = LocalTime{tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, 0};
  return true;
}

}  // namespace hx
