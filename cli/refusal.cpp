// Refusals in words.
#include "cli/refusal.h"

#include <cstring>

#include "hexlane/hexlane.h"
#include "sim/storage.h"

namespace hxcli {

// Recognises refusal codes and puts them in words. The status is the code less 2600, and its
// meaning is looked up only when the caller says the terminal is a simulated one.
bool IsRefusal(int32_t code) { return code > 2600 && code <= 2727; }

bool TerminalIsSimulated(int32_t link) {
  char out[8][21] = {};
  if (HX_GetPDTInformation(link, out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7]) != 0) return false;
  // Only the first six characters count, so a model with a suffix matches too.
  return std::strncmp(out[0], "HX-SIM", 6) == 0;
}

std::string RefusalDetail(int32_t code, const std::string& command, const std::string& detail, bool known) {
  const int status = code - 2600;
  const char* meaning = known ? hxsim::StatusText(static_cast<uint8_t>(status)) : nullptr;
  // What the command already said takes the place of its name: it is more exact.
  const std::string subject = detail.empty() ? command : detail;
  if (meaning) return subject + ": " + meaning;
  if (!detail.empty()) return detail;
  return command + " (what status " + std::to_string(status) + " means is the terminal's own)";
}

}  // namespace hxcli
