// The few things tests need from the system that differ between POSIX and
// Windows: a fresh scratch folder, environment changes, the process id and
// local time.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace hxtest {

inline int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// A new, empty folder under the system's temporary folder; its path text
// ends without a separator.
inline std::string MakeTempDir(const std::string& prefix) {
  static std::atomic<int> counter{0};
  for (;;) {
    const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                    (prefix + std::to_string(ProcessId()) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) return p.string();
    if (ec) return {};
  }
}

inline void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnv(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");  // an empty value removes the variable
#else
  unsetenv(name);
#endif
}

inline struct tm LocalTime(time_t t) {
  struct tm tm = {};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

}  // namespace hxtest
