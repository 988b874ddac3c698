// One trace line: time, direction (sent, recv, drop), link, class, command,
// tag, total, sequence, attempt, length, why a dropped packet was dropped,
// and the payload's first bytes in hex.
#include "cli/trace.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "cli/system.h"
#include "cli/text.h"
#include "hexlane/hexlane.h"

namespace hxcli {

namespace {

constexpr size_t kHeader = 17;
constexpr size_t kShownBytes = 16;

uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

std::string Now() {
  const auto now = std::chrono::system_clock::now();
  const time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const struct tm tm = LocalTime(t);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return text;
}

// Why the library dropped what it received; empty for a packet it took.
std::string DropReason(int32_t direction) {
  if (HXX_TRACE_KIND(direction) != HXX_TRACE_DROPPED) return "";
  char text[128] = "";
  HXX_DropReasonText(HXX_TRACE_REASON(direction), text, sizeof text);
  return text[0] ? text : "reason " + std::to_string(HXX_TRACE_REASON(direction));
}

void HXAPI PrintPacket(void*, int32_t link, int32_t direction, const void* data, int32_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  char line[256];
  const int32_t kind = HXX_TRACE_KIND(direction);
  const char* dir = kind == HXX_TRACE_SENT ? "sent" : kind == HXX_TRACE_DROPPED ? "drop" : "recv";
  const std::string reason = DropReason(direction);
  if (n < kHeader) {
    std::snprintf(line, sizeof line, "%s trace %s link 0x%X: %zu bytes, shorter than a header", Now().c_str(), dir,
                  static_cast<unsigned>(link), n);
  } else {
    const std::string cls = p[2] == 0 ? "data" : p[2] == 1 ? "ack " : "class " + std::to_string(p[2]);
    std::snprintf(line, sizeof line, "%s trace %s link 0x%X %s cmd %3u tag %s total %u seq %u attempt %d len %zu",
                  Now().c_str(), dir, static_cast<unsigned>(link), cls.c_str(), p[3],
                  ShowTerminalText(std::string(reinterpret_cast<const char*>(p + 4), 4)).c_str(), U32(p + 8),
                  U32(p + 12), static_cast<int8_t>(p[16]), n);
  }
  std::string out = line;
  if (!reason.empty()) out += " (" + reason + ")";
  // What follows the header, or for bytes too short for one, all of them.
  const size_t from = n < kHeader ? 0 : kHeader;
  if (n > from && (from || !reason.empty())) {
    const std::string payload(reinterpret_cast<const char*>(p + from), n - from);
    out += ": " + HexBytes(payload, kShownBytes) + (payload.size() > kShownBytes ? " ..." : "");
  }
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);  // one write a line: the threads' lines do not mix
}

}  // namespace

void StartPacketTrace() { HXX_SetPacketTrace(PrintPacket, nullptr); }
void StopPacketTrace() { HXX_SetPacketTrace(nullptr, nullptr); }

}  // namespace hxcli
