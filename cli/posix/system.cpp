// Local files, temporary folders and device names on POSIX systems.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cli/cli.h"
#include "cli/system.h"

namespace hxcli {

namespace {

// Checks paths before use, makes temporary files and folders, and maps device numbers and names to
// paths. Environment variables override the built-in locations, and one set to an empty string
// counts as unset. The path checks return the path alone when they find nothing wrong, and the
// path with a reason otherwise.
std::string WithReason(const std::string& path, int err) { return path + ": " + std::strerror(err); }

std::string UsbFolder() {
  const char* dir = std::getenv("HEXLANE_USB_DIR");
  return dir && *dir ? dir : "/dev/serial/by-id";
}

}  // namespace

std::string ReadProblem(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return WithReason(path, errno);
  // stat succeeded here, so errno holds nothing useful and the reason is named outright.
  if (S_ISDIR(st.st_mode)) return WithReason(path, EISDIR);
  if (access(path.c_str(), R_OK) != 0) return WithReason(path, errno);
  return path;
}

std::string WriteProblem(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return WithReason(path, EISDIR);
    if (access(path.c_str(), W_OK) != 0) return WithReason(path, errno);
  }
  // A new file needs a folder that exists and takes new entries.
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare name such as "out.bin" has no parent part and lands in the current folder.
  if (parent.empty()) parent = ".";
  if (stat(parent.c_str(), &st) != 0) return WithReason(path, errno);
  if (!S_ISDIR(st.st_mode)) return WithReason(path, ENOTDIR);
  // Adding an entry to a folder takes both write and search permission.
  if (access(parent.c_str(), W_OK | X_OK) != 0) return WithReason(path, errno);
  return path;
}

std::string MakeTempFolder(const std::string& prefix, std::string* error) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's in place, so tmpl is then the real path.
  if (mkdtemp(tmpl.data())) return tmpl;
  *error = tmpl + ": " + std::strerror(errno);
  return "";
}

std::string MakeTempFile(const std::string& prefix, std::string* error) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    *error = WriteProblem(tmpl);
    return "";
  }
  // Only the name is handed back; the empty file stays on disk for the caller to fill and remove.
  close(fd);
  return tmpl;
}

std::string DatabaseFolder() {
  const char* env = std::getenv("HEXLANE_INSTALL_DIR");
  std::string dir = env && *env ? env : "/opt/ZORVAN/Haldimar/";
  // Callers can append a file name directly, since the result ends in a slash.
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::tm UniversalTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

unsigned ProcessNumber() { return static_cast<unsigned>(getpid()); }

std::string SerialDevice(int32_t n) {
  const char* env = std::getenv(("HEXLANE_COM" + std::to_string(n)).c_str());
  // COM numbers start at 1 and ttyS numbers at 0: 3 gives /dev/ttyS2 unless HEXLANE_COM3 names
  // another device.
  return env && *env ? env : "/dev/ttyS" + std::to_string(n - 1);
}

std::string DeviceProblem(const std::string& device) {
  struct stat st;
  // The second call runs only if the first succeeded, so errno belongs to the one that failed.
  if (stat(device.c_str(), &st) != 0 || access(device.c_str(), R_OK | W_OK) != 0) return std::strerror(errno);
  return "in use by another program, or not a serial line";
}

std::string UsbDevice(const std::string& name) { return UsbFolder() + "/" + name; }

std::string UsbListProblem() { return "USB terminal folder " + ReadProblem(UsbFolder()); }

}  // namespace hxcli
