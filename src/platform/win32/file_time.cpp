// Win32: the file's last write time, turned into local time.
#include "platform/file_time.h"

#include <windows.h>

namespace hx {

bool FileModifiedLocalTime(const char* path, LocalTime* out) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!path || !GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&data.ftLastWriteTime, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    return false;
  *out = LocalTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, 0};
  return true;
}

}  // namespace hx
