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
#include "cli/selection.h"
#include "cli/system.h"
#include "cli/time_limits.h"
#include "hexlane/hexlane.h"

namespace hxcli {

namespace {

// The library's error code is read right after the enumeration, before any other library call, and
// decides whether the count may be used at all. On failure the cause goes into the report's detail
// and *out stays empty.
int32_t ListUsb(Context& c, Json* out) {
  const int32_t n = HX_EnumUSB();
  const int32_t err = HX_GetErrorCode();
  if (err) {
    c.report->detail = UsbListProblem();
    return err;
  }
  // A negative maximum counts as 0, and 256 bytes are added on top: a maximum of 64 gives 320
  // bytes. The library is told 319, so the last byte keeps the zero that the fill put there.
  std::vector<char> name(static_cast<size_t>(std::max(HX_GetUSBNameMaxLen(), 0)) + 256);
  for (int32_t i = 0; i < n; ++i) {
    std::fill(name.begin(), name.end(), '\0');
    // A name that can't be read ends the listing with that result. Lines already reported stay,
    // but RunUsb then puts no "usb" array into the JSON.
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
  // Zeroed first, so a reason the library doesn't fill in reads as none.
  int32_t counts[HX_REFUSED_REASONS] = {};
  int32_t last = 0;
  const int32_t total = HXX_GetRefusedConnections(counts, HX_REFUSED_REASONS, &last);
  // Both tables are indexed by the reason number, in step with counts. If HX_REFUSED_REASONS
  // grows, each needs another entry at the same position, because C++ fills a short initializer
  // with null pointers.
  static const char* const kNames[HX_REFUSED_REASONS] = {"no descriptor", "no thread", "no memory", "table full"};
  static const char* const kKeys[HX_REFUSED_REASONS] = {"noDescriptor", "noThread", "noMemory", "tableFull"};
  Json refused = Json::object();
  refused["total"] = total;
  std::string line = "refused connections: " + std::to_string(total);
  for (int32_t i = 0; i < HX_REFUSED_REASONS; ++i) {
    // The JSON gets a reason even at 0, the text line skips it: counts of 0, 1, 0, 2 read "refused
    // connections: 3, no thread 1, table full 2".
    refused[kKeys[i]] = counts[i];
    if (counts[i]) line += std::string(", ") + kNames[i] + " " + std::to_string(counts[i]);
  }
  // With nothing refused there is no latest reason to name, so the text output says nothing and
  // the JSON holds the counts without "last".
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

// Serves the usb command and also ends RunDeviceList, so there a USB failure becomes the result of
// the whole devices command, after the WiFi part has been reported.
int32_t RunUsb(Context& c) {
  Json usb = Json::array();
  if (int32_t r = ListUsb(c, &usb)) return r;
  c.report->json["usb"] = usb;
  return 0;
}

// The WiFi terminals, once none has connected for half a second (at most
// --timeout); with details, each one's information block, read side by side.
int32_t RunDeviceList(Context& c, bool details) {
  // Stays empty without a session that listens or has a link; the command then reports no WiFi
  // terminals and still goes on to the USB ones.
  std::vector<TerminalRef> terminals;
  if (c.session && (c.session->listening() || c.session->link())) {
    int32_t probe[1];
    char address[20];
    // Opening the listener already waited for a first terminal: with none
    // there, waiting again would double the wait.
    const bool any = HXX_ListWifiTerminals(probe, address, 1) > 0 || c.session->builtIn();
    terminals = PresentTerminals(*c.session, Selection{}, any ? c.session->connectSeconds() : 0);
  }
  std::vector<int32_t> results;
  std::vector<std::vector<std::string>> info;
  // results and info run parallel to terminals, and info[i] is read below only where results[i] is
  // 0. Without details both stay empty.
  if (details) results = ReadInformation(&terminals, 16, &info);
  Json wifi = Json::array();
  std::vector<std::vector<std::string>> rows;  // devices -l: a table, its columns as wide as their texts
  // The last heading is blank because that column holds the reason for a failure. The widths below
  // are sized from this row, so no other row may have more cells than these eight.
  if (details) rows.push_back({"LINK", "HANDLE", "ADDRESS", "MODEL", "SERIAL", "FIRMWARE", "CONNECTED SINCE", ""});
  for (size_t i = 0; i < terminals.size(); ++i) {
    const TerminalRef& t = terminals[i];
    Json j = t.ToJson();
    // The short form must leave the loop body here: results and info have no elements to index.
    if (!details) {
      wifi.push_back(j);
      c.report->Line("wifi " + HandleText(t.handle) + ": " + t.address);
      continue;
    }
    j["connectedSince"] = IsoTime(t.since);
    if (results[i] == 0) {
      PutTerminalText(j, "model", info[i][0]);
      PutTerminalText(j, "firmware", info[i][2]);
      rows.push_back({t.kind, HandleText(t.handle), t.address, ShowTerminalText(info[i][0]), ShowTerminalText(t.serial),
                      ShowTerminalText(info[i][2]), IsoTime(t.since), ""});
    } else {
      // A terminal that gave no information keeps its place in the list, with dashes in the table
      // and code and detail in the JSON. Its failure is not returned as the command's result.
      const int32_t r = results[i];
      const std::string why = r == HX_ERR_TIMEOUT ? NoAnswerSentence(t, "info") : ResultMessage(r);
      j["code"] = r;
      j["detail"] = why;
      rows.push_back({t.kind, HandleText(t.handle), t.address, "-", "-", "-", IsoTime(t.since), "(" + why + ")"});
    }
    wifi.push_back(j);
  }
  // More than one row means at least one terminal; the headings alone are not shown.
  if (rows.size() > 1) {
    std::vector<size_t> width(rows.front().size(), 0);
    for (const auto& row : rows)
      for (size_t k = 0; k < row.size(); ++k) width[k] = std::max(width[k], row[k].size());
    for (const auto& row : rows) {
      std::string line;
      for (size_t k = 0; k < row.size(); ++k) {
        if (row[k].empty()) continue;
        if (!line.empty()) line += "  ";
        line += row[k];
        // Padding is added only when another cell follows, so lines don't end in spaces. In a
        // column 8 wide, "AB" gets 6 spaces, then the next cell brings its two-space gap. The
        // subtraction can't wrap, as the width is the maximum over the rows.
        if (k + 1 < row.size() && !row[k + 1].empty()) line.append(width[k] - row[k].size(), ' ');
      }
      c.report->Line(line);
    }
  }
  if (terminals.empty()) c.report->Line("no WiFi terminals");
  c.report->json["wifi"] = wifi;
  ReportRefused(c);
  return RunUsb(c);
}

int32_t RunDevices(Context& c) { return RunDeviceList(c, false); }

void AddPortCommands(CommandList* list) {
  list->push_back({"usb", "list the USB terminals", Needs::kNothing, [](CLI::App&) -> Runner { return RunUsb; },
                   "HEXLANE_USB_DIR=/tmp/usb hexlane usb"});
  list->push_back({"devices",
                   "list the connected WiFi terminals (once none has connected for half a second, at most --timeout) "
                   "and the USB terminals",
                   Needs::kListener,
                   [](CLI::App& sub) -> Runner {
                     // Parsing fills the flag after this function has returned, so the value lives
                     // on the heap and the returned runner's copy of the pointer keeps it alive.
                     auto details = std::make_shared<bool>(false);
                     sub.add_flag("-l,--long", *details,
                                  "also each terminal's model, serial number, firmware version and connection time "
                                  "(asked of each terminal)");
                     return [details](Context& c) { return RunDeviceList(c, *details); };
                   },
                   "hexlane --wifi 7000 --timeout 5 devices -l"});
}

}  // namespace hxcli
