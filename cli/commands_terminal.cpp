// Terminal identity, clock and settings: version, info, settime, agent-id,
// service-id.
#include <cstring>
#include <ctime>
#include <memory>

#include "cli/cli.h"
#include "hexlane/hexlane.h"

namespace hxcli {

namespace {

std::string Text(const char* p, size_t max) { return std::string(p, strnlen(p, max)); }

// Meanings of the information outputs as terminals (and the simulator) fill them.
const char* const kInfoLabels[8] = {"model",  "serial number", "firmware version", "boot loader version",
                                    "hardware revision", "memory", "maker", "build date"};
const char* const kInfoKeys[8] = {"model", "serial", "firmware", "bootLoader", "hardware", "memory", "maker", "buildDate"};

bool IsTimeRecord(const std::string& s) {
  if (s.size() != 14) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

int32_t RunVersion(Context& c) {
  int32_t a = 0, b = 0;
  if (int32_t r = HX_GetPDTProtocolVer(c.link, &a, &b)) return r;
  c.report->json.Set("first", a).Set("second", b);
  c.report->Line("protocol version " + std::to_string(a) + "." + std::to_string(b));
  return 0;
}

int32_t RunInfo(Context& c) {
  char out[8][21] = {};
  if (int32_t r = HX_GetPDTInformation(c.link, out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7]))
    return r;
  Json info = Json::Object();
  for (int i = 0; i < 8; ++i) {
    const std::string v = Text(out[i], 20);
    info.Set(kInfoKeys[i], v);
    c.report->Line(std::string(kInfoLabels[i]) + ": " + v);
  }
  c.report->json.Set("info", info);
  return 0;
}

int32_t RunSetTime(Context& c, const std::string& record) {
  std::string rec = record;
  if (rec == "now") {
    const time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[16];
    strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    rec = buf;
  }
  if (!IsTimeRecord(rec)) return HX_ERR_INVALID_ARG;
  if (int32_t r = HX_SetPDTTime(c.link, rec.data())) return r;
  c.report->json.Set("time", rec);
  c.report->Line("terminal clock set to " + rec.substr(0, 4) + "-" + rec.substr(4, 2) + "-" + rec.substr(6, 2) + " " +
                 rec.substr(8, 2) + ":" + rec.substr(10, 2) + ":" + rec.substr(12, 2));
  return 0;
}

int32_t RunAgentId(Context& c, const std::string& a, const std::string& b) {
  if (int32_t r = HX_SetAgentID(c.link, a.c_str(), b.c_str())) return r;
  c.report->json.Set("agentId", a).Set("agentId2", b);
  c.report->Line("agent identifiers set: " + a + ", " + b);
  return 0;
}

int32_t RunSetServiceId(Context& c, const std::string& a, const std::string& b) {
  if (int32_t r = HX_SetServiceID(c.link, a.c_str(), b.c_str())) return r;
  c.report->json.Set("serviceId", a).Set("serviceId2", b);
  c.report->Line("service identifiers set: " + a + (b.empty() ? "" : ", " + b));
  return 0;
}

int32_t RunGetServiceId(Context& c) {
  // The library does not say how long the second identifier is; it is at most 8 bytes.
  unsigned char id[9] = {}, rest[9] = {};
  if (int32_t r = HX_GetServiceID(c.link, id, rest)) return r;
  const std::string a = Text(reinterpret_cast<char*>(id), 8), b = Text(reinterpret_cast<char*>(rest), 8);
  c.report->json.Set("serviceId", a).Set("serviceId2", b);
  c.report->Line("service identifier: " + a);
  if (!b.empty()) c.report->Line("second service identifier: " + b);
  return 0;
}

void AddTerminalCommands(CommandList* list) {
  list->push_back({"version", "show the terminal's protocol version", Needs::kTerminal,
                   [](CLI::App&) -> Runner { return RunVersion; }});
  list->push_back({"info", "show the terminal's information block", Needs::kTerminal,
                   [](CLI::App&) -> Runner { return RunInfo; }});
  list->push_back({"settime", "set the terminal's clock", Needs::kTerminal, [](CLI::App& sub) -> Runner {
                     auto rec = std::make_shared<std::string>();
                     sub.add_option("time", *rec, "\"now\" or YYYYMMDDhhmmss")
                         ->required()
                         ->check([](const std::string& s) {
                           return s == "now" || IsTimeRecord(s) ? std::string() : "expected now or YYYYMMDDhhmmss";
                         });
                     return [rec](Context& c) { return RunSetTime(c, *rec); };
                   }});
  list->push_back({"agent-id", "set the terminal's two agent identifiers (4 to 8 characters each)", Needs::kTerminal,
                   [](CLI::App& sub) -> Runner {
                     auto a = std::make_shared<std::string>(), b = std::make_shared<std::string>();
                     sub.add_option("first", *a, "first agent identifier")->required();
                     sub.add_option("second", *b, "second agent identifier")->required();
                     return [a, b](Context& c) { return RunAgentId(c, *a, *b); };
                   }});
  list->push_back({"service-id", "show the service identifiers, or set them (8 characters, then 0 to 8)",
                   Needs::kTerminal, [](CLI::App& sub) -> Runner {
                     auto a = std::make_shared<std::string>(), b = std::make_shared<std::string>();
                     sub.add_option("id", *a, "service identifier to set (8 characters)");
                     sub.add_option("second", *b, "second service identifier to set (0 to 8 characters)");
                     return [a, b](Context& c) { return a->empty() ? RunGetServiceId(c) : RunSetServiceId(c, *a, *b); };
                   }});
}

}  // namespace hxcli
