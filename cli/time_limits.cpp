// The tool's time limits and how a time-out is told.
#include "cli/time_limits.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include "cli/system.h"
#include "hexlane/hexlane.h"

namespace hxcli {

namespace {

// What each command waits for, as the time-out sentence says it.
const std::map<std::string, std::string>& Awaited() {
  // Built on the first call. A command without an entry still gets a sentence, from the fallback
  // in NoAnswerSentence.
  static const std::map<std::string, std::string> m = {
      {"ls", "the folder listing"},
      {"df", "the disk size query"},
      {"info", "the information query"},
      {"protocol-version", "the protocol version query"},
      {"version", "the protocol version query"},
      {"mkdir", "the folder creation"},
      {"rmdir", "the folder removal"},
      {"rm", "the file removal"},
      {"mv", "the rename"},
      {"format", "the format"},
      {"settime", "the clock setting"},
      {"agent-id", "the agent identifiers"},
      {"service-id", "the service identifiers"},
      {"msg", "the message"},
      {"scan", "the scanner input"},
      {"trans", "the channel exchange"},
      {"push", "the push"},
      {"push-batch", "the push"},
      {"push-scrambled", "the push"},
      {"pull", "the pull"},
      {"fw", "the firmware upgrade"},
  };
  return m;
}

// 0 means that no limit was given and AnswerWaitSeconds falls back on its own figures.
double g_timeoutSeconds = 0;  // set once, before any command runs

}  // namespace

void ApplyAnswerWait(const LinkOptions& o) {
  g_timeoutSeconds = o.timeoutSeconds;
  // Without a positive limit the library's own reply time-out is left alone.
  if (o.timeoutSeconds <= 0) return;
  // Rounded up so that a tiny limit does not turn into 0: 0.0004 s becomes 1 ms.
  const double ms = std::ceil(o.timeoutSeconds * 1000);
  // The cap comes before the cast because a double beyond the int32_t range has no defined
  // conversion.
  HXX_SetReplyTimeout(ms > 2e9 ? 2000000000 : static_cast<int32_t>(ms));
}

// The user's limit wins over everything, then the command counts before the kind of link: "trans"
// gives 18 on a "com" terminal too. ApplyAnswerWait does not pass these default figures to the
// library, so changing them here does not change its wait.
double AnswerWaitSeconds(const TerminalRef& t, const std::string& command) {
  if (g_timeoutSeconds > 0) return g_timeoutSeconds;
  if (command == "trans") return 18;
  return t.kind == "com" ? 25 : 17;
}

std::string SecondsText(double seconds) {
  char text[32];
  // %g drops trailing zeros: 17 reads "17" and 2.5 reads "2.5".
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

std::string NoAnswerSentence(const TerminalRef& t, const std::string& command) {
  const auto it = Awaited().find(command);
  // A command missing from the table, say "abc", reads "the abc command".
  const std::string what = it != Awaited().end() ? it->second : "the " + command + " command";
  return "the terminal " + t.Name() + " did not answer " + what + " within " +
         SecondsText(AnswerWaitSeconds(t, command)) + " s";
}

// The caller supplies the limit here; the answer wait plays no part.
std::string MaxTimeSentence(const std::string& what, const std::string& command, double seconds) {
  return command + " on " + what + " did not end within " + SecondsText(seconds) + " s (--max-time)";
}

std::string IsoTime(std::chrono::system_clock::time_point t) {
  // Fractions of a second are lost here. The Z in the format is literal text, so the fields must
  // be in UTC.
  const time_t s = std::chrono::system_clock::to_time_t(t);
  const struct tm tm = UniversalTime(s);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace hxcli
