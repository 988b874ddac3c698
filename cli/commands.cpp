// The tool's command table (one registration function per commands_*.cpp)
// and the messages every command shares.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/cli.h"
#include "hexlane/hexlane.h"

namespace hxcli {

CommandList AllCommands() {
  CommandList list;
  AddTerminalCommands(&list);
  AddDiskCommands(&list);
  AddPortCommands(&list);
  AddFileCommands(&list);
  AddDbCommands(&list);
  AddMessageCommands(&list);
  AddTransferCommands(&list);
  AddServeCommand(&list);
  AddDemoCommand(&list);
  return list;
}

std::string ResultMessage(int32_t code) {
  char text[256] = {};
  HXX_ResultText(code, text, sizeof text);
  return std::to_string(code) + ": " + text;
}

std::string ErrorLine(int32_t code, const std::string& detail) {
  if (code == kToolFailure) return "error: " + detail;
  return "error " + ResultMessage(code) + (detail.empty() ? "" : ": " + detail);
}

namespace {
std::string WithReason(const std::string& path, int err) { return path + ": " + std::strerror(err); }
}  // namespace

std::string ReadProblem(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return WithReason(path, errno);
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
  if (parent.empty()) parent = ".";
  if (stat(parent.c_str(), &st) != 0) return WithReason(path, errno);
  if (!S_ISDIR(st.st_mode)) return WithReason(path, ENOTDIR);
  if (access(parent.c_str(), W_OK | X_OK) != 0) return WithReason(path, errno);
  return path;
}

}  // namespace hxcli
