// Terminal identity, clock and settings: protocol-version, info, settime,
// agent-id, service-id.
#include <cstring>
#include <ctime>
#include <memory>

#include "cli/cli.h"
#include "cli/system.h"
#include "hexlane/hexlane.h"

namespace hxcli {

namespace {

// Stops at the first zero byte or after max characters, so a field filled to its last character
// needs no terminator.
std::string Text(const char* p, size_t max) { return std::string(p, strnlen(p, max)); }

// Meanings of the information outputs as terminals (and the simulator) fill them.
const char* const kInfoLabels[8] = {
    "model",  "serial number", "firmware version", "boot loader version", "hardware revision",
    "memory", "maker",         "build date"};
// Same order as kInfoLabels and as the outputs of HX_GetPDTInformation; RunInfo uses one index for
// the three, so a change of order has to be made in all of them.
const char* const kInfoKeys[8] = {"model",    "serial", "firmware", "bootLoader",
                                  "hardware", "memory", "maker",    "buildDate"};

// Checks the form only, 14 digits: 20261399000000 passes, and month, day and time ranges are not
// looked at here. The command line check and RunSetTime share it.
bool IsTimeRecord(const std::string& s) {
  if (s.size() != 14) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// The two numbers stay separate in the JSON; the text joins them with a dot, so 1 and 2 read
// "1.2".
int32_t RunVersion(Context& c) {
  int32_t a = 0, b = 0;
  if (int32_t r = HX_GetPDTProtocolVer(c.link, &a, &b)) return r;
  c.report->json["first"] = a;
  c.report->json["second"] = b;
  c.report->Line("protocol version " + std::to_string(a) + "." + std::to_string(b));
  return 0;
}

int32_t RunInfo(Context& c) {
  // Room for 20 characters and a zero in each field. Text below reads at most those 20.
  char out[8][21] = {};
  if (int32_t r = HX_GetPDTInformation(c.link, out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7]))
    return r;
  Json info = Json::object();
  for (int i = 0; i < 8; ++i) {
    const std::string v = Text(out[i], 20);
    PutTerminalText(info, kInfoKeys[i], v);
    c.report->Line(std::string(kInfoLabels[i]) + ": " + ShowTerminalText(v));
  }
  c.report->json["info"] = info;
  return 0;
}

// Takes "now" or a 14-digit record. The form is tested here as well as on the command line, so a
// direct caller gets HX_ERR_INVALID_ARG before the terminal is contacted.
int32_t RunSetTime(Context& c, const std::string& record) {
  std::string rec = record;
  if (rec == "now") {
    const time_t t = time(nullptr);
    // "now" means this computer's local time, as the record carries no zone.
    const struct tm tm = LocalTime(t);
    // Holds the 14 digits and the terminating zero that strftime writes.
    char buf[16];
    strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    rec = buf;
  }
  if (!IsTimeRecord(rec)) return HX_ERR_INVALID_ARG;
  if (int32_t r = HX_SetPDTTime(c.link, rec.data())) return r;
  // For 20260517090807 the pieces give 2026-05-17 and 09:08:07, joined with a T in the JSON and
  // with a space in the text. The fixed offsets rely on the length IsTimeRecord has established.
  const std::string date = rec.substr(0, 4) + "-" + rec.substr(4, 2) + "-" + rec.substr(6, 2);
  const std::string clock = rec.substr(8, 2) + ":" + rec.substr(10, 2) + ":" + rec.substr(12, 2);
  c.report->json["time"] = date + "T" + clock;  // the terminal's local time: no zone
  c.report->Line("terminal clock set to " + date + " " + clock);
  return 0;
}

// "agent identifier AB is 2 characters long, it takes 4 to 8" for the first
// identifier that is out of its range.
std::string LengthProblem(const char* what, const std::string& id, size_t min, size_t max) {
  // An empty result means the length fits; the callers rely on that to move on to the second
  // identifier.
  if (id.size() >= min && id.size() <= max) return "";
  // A fixed length is given as one number: with 8 and 8 the sentence ends "it takes 8", not "8 to
  // 8".
  const std::string range = min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max);
  return std::string(what) + " " + id + " is " + std::to_string(id.size()) + " characters long, it takes " + range;
}

// The library decides whether the identifiers are acceptable. The lengths are examined only after
// it has answered HX_ERR_INVALID_ARG, to say which one is at fault; if both fit, the detail stays
// empty and the result code stands alone.
int32_t RunAgentId(Context& c, const std::string& a, const std::string& b) {
  if (int32_t r = HX_SetAgentID(c.link, a.c_str(), b.c_str())) {
    if (r == HX_ERR_INVALID_ARG) {
      c.report->detail = LengthProblem("agent identifier", a, 4, 8);
      if (c.report->detail.empty()) c.report->detail = LengthProblem("second agent identifier", b, 4, 8);
    }
    return r;
  }
  c.report->json["agentId"] = HostText(a);
  c.report->json["agentId2"] = HostText(b);
  c.report->Line("agent identifiers set: " + a + ", " + b);
  return 0;
}

// Follows the pattern of RunAgentId with other ranges: the first identifier takes exactly 8
// characters, the second 0 to 8. An empty second one is therefore valid; it is left out of the
// text line but still appears in the JSON as serviceId2.
int32_t RunSetServiceId(Context& c, const std::string& a, const std::string& b) {
  if (int32_t r = HX_SetServiceID(c.link, a.c_str(), b.c_str())) {
    if (r == HX_ERR_INVALID_ARG) {
      c.report->detail = LengthProblem("service identifier", a, 8, 8);
      if (c.report->detail.empty()) c.report->detail = LengthProblem("second service identifier", b, 0, 8);
    }
    return r;
  }
  c.report->json["serviceId"] = HostText(a);
  c.report->json["serviceId2"] = HostText(b);
  c.report->Line("service identifiers set: " + a + (b.empty() ? "" : ", " + b));
  return 0;
}

int32_t RunGetServiceId(Context& c) {
  // The library does not say how long the second identifier is; it is at most 8 bytes.
  unsigned char id[9] = {}, rest[9] = {};
  if (int32_t r = HX_GetServiceID(c.link, id, rest)) return r;
  const std::string a = Text(reinterpret_cast<char*>(id), 8), b = Text(reinterpret_cast<char*>(rest), 8);
  PutTerminalText(c.report->json, "serviceId", a);
  PutTerminalText(c.report->json, "serviceId2", b);
  c.report->Line("service identifier: " + ShowTerminalText(a));
  // An empty second identifier gets no line, while its JSON key is put in either case.
  if (!b.empty()) c.report->Line("second service identifier: " + ShowTerminalText(b));
  return 0;
}

void AddTerminalCommands(CommandList* list) {
  // One lambda serves both entries below, so the two command names can't drift apart.
  auto version = [](CLI::App&) -> Runner { return RunVersion; };
  list->push_back({"protocol-version", "show the terminal's protocol version", Needs::kTerminal, version,
                   "hexlane --wifi 7000 protocol-version"});
  list->push_back(
      {"version", "the same as protocol-version", Needs::kTerminal, version, "hexlane protocol-version", true});
  list->push_back({"info", "show the terminal's information block", Needs::kTerminal,
                   [](CLI::App&) -> Runner { return RunInfo; }, "hexlane --usb 0 info"});
  list->push_back(
      {"settime", "set the terminal's clock", Needs::kTerminal,
       [](CLI::App& sub) -> Runner {
         auto rec = std::make_shared<std::string>();
         // The check follows the CLI11 convention: an empty string accepts the value, any other
         // text is the error shown. A malformed time is thus refused during parsing, before the
         // command runs.
         sub.add_option("time", *rec, "\"now\" or YYYYMMDDhhmmss")->required()->check([](const std::string& s) {
           return s == "now" || IsTimeRecord(s) ? std::string() : "expected now or YYYYMMDDhhmmss";
         });
         return [rec](Context& c) { return RunSetTime(c, *rec); };
       },
       "hexlane settime 20260517090807"});
  list->push_back({"agent-id", "set the terminal's two agent identifiers (4 to 8 characters each)", Needs::kTerminal,
                   [](CLI::App& sub) -> Runner {
                     // Shared with the runner, because the parser writes these strings after this
                     // lambda has returned.
                     auto a = std::make_shared<std::string>(), b = std::make_shared<std::string>();
                     sub.add_option("first", *a, "first agent identifier")->required();
                     sub.add_option("second", *b, "second agent identifier")->required();
                     return [a, b](Context& c) { return RunAgentId(c, *a, *b); };
                   },
                   "hexlane agent-id AGENT01 AGENT02"});
  list->push_back({"service-id", "show the service identifiers, or set them (8 characters, then 0 to 8)",
                   Needs::kTerminal,
                   [](CLI::App& sub) -> Runner {
                     auto a = std::make_shared<std::string>(), b = std::make_shared<std::string>();
                     sub.add_option("id", *a, "service identifier to set (8 characters)");
                     sub.add_option("second", *b, "second service identifier to set (0 to 8 characters)");
                     // The first identifier chooses the action: left out or empty, the identifiers
                     // are read; otherwise they are set. With one argument, b stays empty and is
                     // handed on as an empty second identifier.
                     return [a, b](Context& c) { return a->empty() ? RunGetServiceId(c) : RunSetServiceId(c, *a, *b); };
                   },
                   "hexlane service-id SERVICE1 EXTRA"});
}

}  // namespace hxcli
