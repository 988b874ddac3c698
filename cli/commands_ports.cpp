// Ports: usb lists the USB terminals, devices lists the WiFi terminals that
// are connected to the listener (and the connections refused) as well.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/link.h"
#include "hexlane/hexlane.h"

namespace hxcli {

namespace {

int32_t ListUsb(Context& c, Json* out) {
  const int32_t n = HX_EnumUSB();
  const int32_t err = HX_GetErrorCode();
  if (err) {
    const char* dir = std::getenv("HEXLANE_USB_DIR");
    c.report->detail = "USB terminal folder " + ReadProblem(dir && *dir ? dir : "/dev/serial/by-id");
    return err;
  }
  std::vector<char> name(static_cast<size_t>(std::max(HX_GetUSBNameMaxLen(), 0)) + 256);
  for (int32_t i = 0; i < n; ++i) {
    std::fill(name.begin(), name.end(), '\0');
    if (int32_t r = HX_GetUSBName(i, name.data(), static_cast<int32_t>(name.size() - 1))) return r;
    const std::string text(name.data(), strnlen(name.data(), name.size()));
    out->push_back(Json{{"index", i}, {"name", HostText(text)}});
    c.report->Line("usb " + std::to_string(i) + ": " + text);
  }
  if (n <= 0) c.report->Line("no USB terminals");
  return 0;
}

// Connections the library had to close at once, by reason, and the latest reason.
void ReportRefused(Context& c) {
  int32_t counts[HX_REFUSED_REASONS] = {};
  int32_t last = 0;
  const int32_t total = HXX_GetRefusedConnections(counts, HX_REFUSED_REASONS, &last);
  static const char* const kNames[HX_REFUSED_REASONS] = {"no descriptor", "no thread", "no memory", "table full"};
  Json refused = Json::object();
  refused["total"] = total;
  std::string line = "refused connections: " + std::to_string(total);
  for (int32_t i = 0; i < HX_REFUSED_REASONS; ++i) {
    refused[kNames[i]] = counts[i];
    if (counts[i]) line += std::string(", ") + kNames[i] + " " + std::to_string(counts[i]);
  }
  if (total > 0) {
    char text[128];
    HXX_ResultText(last, text, sizeof text);
    char name[64];
    HXX_ResultName(last, name, sizeof name);
    refused["last"] = name;
    line += std::string("; last: ") + text;
    c.report->Line(line);
  }
  c.report->json["refused"] = refused;
}

}  // namespace

int32_t RunUsb(Context& c) {
  Json usb = Json::array();
  if (int32_t r = ListUsb(c, &usb)) return r;
  c.report->json["usb"] = usb;
  return 0;
}

// Terminals keep connecting after the first one: on a WiFi listener the list
// is taken once no new terminal has connected for kDevicesQuietMs, or when
// --timeout runs out, whichever comes first.
constexpr int kDevicesQuietMs = 500;

int32_t RunDevices(Context& c) {
  constexpr int32_t kCap = 2000;
  std::vector<int32_t> links(kCap);
  std::vector<char> addresses(static_cast<size_t>(kCap) * 20);
  int32_t n = std::min(HXX_ListWifiTerminals(links.data(), addresses.data(), kCap), kCap);
  if (c.session && c.session->listening()) {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(c.session->connectSeconds() * 1000));
    auto changed = Clock::now();
    while (Clock::now() - changed < std::chrono::milliseconds(kDevicesQuietMs) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const int32_t now = std::min(HXX_ListWifiTerminals(links.data(), addresses.data(), kCap), kCap);
      if (now != n) changed = Clock::now();
      n = now;
    }
  }
  Json wifi = Json::array();
  for (int32_t i = 0; i < n; ++i) {
    const char* a = addresses.data() + 20 * i;
    const std::string address(a, strnlen(a, 20));
    char handle[16];
    std::snprintf(handle, sizeof handle, "0x%X", static_cast<unsigned>(links[i]));
    wifi.push_back(Json{{"link", links[i]}, {"address", HostText(address)}});
    c.report->Line(std::string("wifi ") + handle + ": " + address);
  }
  if (n == 0) c.report->Line("no WiFi terminals");
  c.report->json["wifi"] = wifi;
  ReportRefused(c);
  return RunUsb(c);
}

void AddPortCommands(CommandList* list) {
  list->push_back({"usb", "list the USB terminals", Needs::kNothing, [](CLI::App&) -> Runner { return RunUsb; },
                   "HEXLANE_USB_DIR=/tmp/usb hexlane usb"});
  list->push_back({"devices", "list the connected WiFi terminals (once none has connected for half a second, at most --timeout) and the USB terminals",
                   Needs::kListener,
                   [](CLI::App&) -> Runner { return RunDevices; }, "hexlane --wifi 7000 --timeout 5 devices"});
}

}  // namespace hxcli
