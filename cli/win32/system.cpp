// Local files, temporary folders and device names on Windows.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "cli/cli.h"
#include "cli/system.h"
#include "cli/win32/error_text.h"

namespace hxcli {

namespace {

// Questions about a path are answered by asking Windows: its attributes first, then a trial open
// that is closed at once. ReadProblem and WriteProblem return the path with a reason after it, or
// the bare path when they find no obstacle. The two temporary-name makers return something already
// created, or an empty string with *error set. System error codes become sentences in ErrorText,
// and environment variables can replace the install folder and the serial device names.
std::string WithReason(const std::string& path, DWORD code) { return path + ": " + ErrorText(code); }

constexpr const char* kIsFolder = ": is a folder";

// Opening a file tells whether this user may (share flags let another
// program keep it open meanwhile); OPEN_EXISTING changes nothing in it.
DWORD OpenProblem(const std::string& path, DWORD access) {
  const HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  // ERROR_SUCCESS is 0, which lets callers test the result directly as a condition.
  return ERROR_SUCCESS;
}

std::string RandomTail() {
  static std::random_device rd;
  char tail[16];
  // Padding keeps the tail at eight hex digits: 0x2a gives 0000002a.
  std::snprintf(tail, sizeof tail, "%08x", static_cast<unsigned>(rd()));
  return tail;
}

}  // namespace

std::string ErrorText(DWORD code) {
  char* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer, so it has to be released with LocalFree after the copy. IGNORE_INSERTS leaves
  // placeholders such as %1 as they are, since no arguments are passed for them.
  const DWORD n =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n && text ? std::string(text, n) : "system error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s;
}

std::string ReadProblem(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return WithReason(path, GetLastError());
  // This has to come before the trial open: CreateFile without backup semantics refuses a folder
  // with "access denied", which would hide the real reason.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return path + kIsFolder;
  if (const DWORD e = OpenProblem(path, GENERIC_READ)) return WithReason(path, e);
  return path;
}

std::string WriteProblem(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // An existing file is tried for writing without being changed. If its attributes cannot be read,
  // the checks below look only at the parent folder, and no file is created.
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return path + kIsFolder;
    if (const DWORD e = OpenProblem(path, GENERIC_WRITE)) return WithReason(path, e);
    return path;
  }
  // A new file needs a folder that exists.
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare name such as out.txt has no parent part; its folder is the current one.
  if (parent.empty()) parent = ".";
  const DWORD folder = GetFileAttributesA(parent.string().c_str());
  if (folder == INVALID_FILE_ATTRIBUTES) return WithReason(path, GetLastError());
  // The attribute call succeeded, so there is no last error to report and the code is given
  // explicitly.
  if (!(folder & FILE_ATTRIBUTE_DIRECTORY)) return WithReason(path, ERROR_DIRECTORY);
  return path;
}

std::string MakeTempFolder(const std::string& prefix, std::string* error) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) {
    *error = "the temporary folder: " + ec.message();
    return "";
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string p = (base / (prefix + RandomTail())).string();
    // Creation fails if the name is taken, so success means this call made the folder; testing for
    // the name first would leave a gap for another process.
    if (CreateDirectoryA(p.c_str(), nullptr)) return p;
    // Only a name collision is worth another random tail; any other failure, such as a missing
    // right, ends the search at once.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      *error = WithReason(p, GetLastError());
      return "";
    }
  }
  *error = (base / prefix).string() + "...: no free name";
  return "";
}

std::string MakeTempFile(const std::string& prefix, std::string* error) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) {
    *error = "the temporary folder: " + ec.message();
    return "";
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string p = (base / (prefix + RandomTail())).string();
    // CREATE_NEW refuses an existing file, so the name returned belongs to a new, empty file that
    // stays on disk for the caller.
    const HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return p;
    }
    // A taken name is reported here as ERROR_FILE_EXISTS, not the ERROR_ALREADY_EXISTS that
    // CreateDirectory gives.
    if (GetLastError() != ERROR_FILE_EXISTS) {
      *error = WithReason(p, GetLastError());
      return "";
    }
  }
  *error = (base / prefix).string() + "...: no free name";
  return "";
}

std::string DatabaseFolder() {
  const char* env = std::getenv("HEXLANE_INSTALL_DIR");
  std::string dir;
  if (env && *env) {
    dir = env;
  } else {
    // A 32-bit program on 64-bit Windows finds the companion application
    // among the 32-bit programs.
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    dir = wow64 ? "C:\\Program Files (x86)\\ZORVAN\\Haldimar\\" : "C:\\Program Files\\ZORVAN\\Haldimar\\";
  }
  // Both branches leave dir non-empty, so back() is valid; the closing separator lets a file name
  // be appended directly.
  if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir;
}

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  // Microsoft's localtime_s takes the result first and the time second, the reverse of the C11
  // order.
  localtime_s(&tm, &t);
  return tm;
}

std::tm UniversalTime(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

unsigned ProcessNumber() { return static_cast<unsigned>(GetCurrentProcessId()); }

std::string SerialDevice(int32_t n) {
  // For n = 3 a non-empty HEXLANE_COM3 is used as the device name; otherwise the result is COM3.
  const char* env = std::getenv(("HEXLANE_COM" + std::to_string(n)).c_str());
  return env && *env ? env : "COM" + std::to_string(n);
}

std::string DeviceProblem(const std::string& device) {
  // COM10 and above open only by their device path.
  const std::string path = device.rfind("\\\\", 0) == 0 ? device : "\\\\.\\" + device;
  if (const DWORD e = OpenProblem(path, GENERIC_READ | GENERIC_WRITE)) return ErrorText(e);
  // The device opened, so only its use as a serial line is left to blame. Some reason is returned
  // in either case, so this explains a failure that has already happened and does not test for
  // one.
  return "not a serial line, or it refused the line settings";
}

// The library lists a USB terminal by the name Windows shows for its COM port.
std::string UsbDevice(const std::string& name) { return name; }

std::string UsbListProblem() { return "the list of USB terminals could not be read"; }

}  // namespace hxcli
