// The tool's command table (one registration function per commands_*.cpp)
// and the messages every command shares.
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
#ifdef HEXLANE_WITH_SERVE
  AddServeCommand(&list);
#endif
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

}  // namespace hxcli
