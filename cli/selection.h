// Which terminal a command acts on: the terminals present on the link, the
// --terminal / HEXLANE_TERMINAL selector (addresses, handles, serial
// numbers, comma-separated) and --all, and the refusals when the choice is
// not clear.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/text.h"

namespace hxcli {

class LinkSession;

// One terminal as the tool names it in every result.
struct TerminalRef {
  std::string kind;                               // "wifi", "com" or "usb"
  int32_t handle = 0;                             // the library's link handle
  std::string address;                            // wifi: the address it connected from
  int32_t port = -1;                              // com: the serial port number; usb: the index
  std::string serial;                             // from its information block, when read
  std::chrono::system_clock::time_point since{};  // when the tool first saw it connected

  // "127.0.0.3", "COM3", "USB 0": short, for tables and sentences.
  std::string Name() const;
  // "127.0.0.3 (wifi 0x9003, serial SIM0000003)"
  std::string Describe() const;
  // A name fit for a file name: "127.0.0.3", "com3", "usb0".
  std::string FileTag() const;
  Json ToJson() const;
};

std::string HandleText(int32_t handle);  // "0x9003"

struct Selection {
  std::vector<std::string> items;  // what --terminal (or HEXLANE_TERMINAL) names, one per comma
  bool all = false;                // --all
  std::string from;                // "--terminal" or "HEXLANE_TERMINAL=...", for messages

  bool Many() const { return all || items.size() > 1; }
  bool NamesOnlyAddresses() const;
  bool NeedsSerials() const;
};

// Reads --terminal / HEXLANE_TERMINAL into a selection; throws UsageError for
// an empty item.
Selection ParseSelection(const std::string& option, bool all);

// The terminals on the session's link. On a WiFi listener it waits, at most
// `seconds`, until every address the selection names has connected, or else
// until no new terminal has connected for half a second.
std::vector<TerminalRef> PresentTerminals(const LinkSession& session, const Selection& selection, double seconds);

// Reads the serial numbers (and whatever else the information block holds)
// of the terminals, up to `jobs` at a time. Returns for each terminal 0 or
// the result code of its query; info, when not null, gets the eight fields.
std::vector<int32_t> ReadInformation(std::vector<TerminalRef>* terminals, int32_t jobs,
                                     std::vector<std::vector<std::string>>* info);

// The terminals the command acts on, or an empty list with *refusal set
// (exit status 2): several connected and none chosen, a selector that
// matches none.
std::vector<TerminalRef> Choose(const std::vector<TerminalRef>& present, const Selection& selection,
                                std::string* refusal);

// "127.0.0.3, 127.0.0.4, 127.0.0.5", the first ten and how many more;
// withSerials: "127.0.0.3 (serial SIM0000001), ...".
std::string NameList(const std::vector<TerminalRef>& terminals, bool withSerials = false);

}  // namespace hxcli
