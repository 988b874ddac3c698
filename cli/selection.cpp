// Choosing the terminals: what is connected, what the selector names, and
// the refusals that keep a command from landing on an arbitrary terminal.
#include "cli/selection.h"
#include "cli/system.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "cli/cli.h"
#include "cli/link.h"
#include "cli/wait_notice.h"
#include "hexlane/hexlane.h"

namespace hxcli {

namespace {

// Terminals keep connecting after the first: the list is taken once none
// has connected for this long.
constexpr auto kQuiet = std::chrono::milliseconds(500);

bool IsAddress(const std::string& s) {
  uint32_t a = 0;
  return ParseIPv4(s, &a);
}

// "0x9003" or "0X9003": a handle; anything else is not.
bool ParseHandle(const std::string& s, int32_t* out) {
  // Three characters at least, so that a digit can follow the prefix.
  if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(s.c_str() + 2, &end, 16);
  // The upper bound makes the cast to int32_t lossless; *end catches text left over, as in
  // "0x90zz".
  if (*end || v == 0 || v > 0x7FFFFFFFul) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// The form of the item decides what it is compared with: handle first, then address, then serial.
// A serial that reads as a handle or an address is therefore not found as a serial, and a terminal
// whose serial is still empty matches none.
bool Matches(const TerminalRef& t, const std::string& item) {
  int32_t handle = 0;
  if (ParseHandle(item, &handle)) return t.handle == handle;
  if (IsAddress(item)) return t.kind == "wifi" && t.address == item;
  return !t.serial.empty() && t.serial == item;
}

// Takes one snapshot of the connected terminals. seen is kept by the caller between snapshots, so
// a terminal's since stays the time it was first noticed.
std::vector<TerminalRef> WifiTable(std::map<int32_t, std::chrono::system_clock::time_point>* seen) {
  constexpr int32_t kCap = 2000;
  std::vector<int32_t> links(kCap);
  std::vector<char> addresses(static_cast<size_t>(kCap) * 20);
  // The count is held to kCap so that the loop below stays inside both buffers.
  const int32_t n = std::min(HXX_ListWifiTerminals(links.data(), addresses.data(), kCap), kCap);
  std::vector<TerminalRef> out;
  const auto now = std::chrono::system_clock::now();
  for (int32_t i = 0; i < n; ++i) {
    TerminalRef t;
    t.kind = "wifi";
    t.handle = links[i];
    const char* a = addresses.data() + 20 * static_cast<size_t>(i);
    // An address may fill its 20 bytes with no terminator, hence the bounded length.
    t.address.assign(a, strnlen(a, 20));
    // emplace leaves an existing entry alone and returns it, so now is used only for a handle not
    // seen before.
    t.since = seen->emplace(t.handle, now).first->second;
    out.push_back(std::move(t));
  }
  // In address order, whatever order they connected in.
  auto key = [](const TerminalRef& t) {
    uint32_t a = 0;
    ParseIPv4(t.address, &a);
    return std::make_pair(a, t.handle);
  };
  std::sort(out.begin(), out.end(), [&key](const TerminalRef& x, const TerminalRef& y) { return key(x) < key(y); });
  return out;
}

}  // namespace

// Written in the form ParseHandle reads back, so a handle shown to the user can be given as a
// selector: 36867 gives "0x9003".
std::string HandleText(int32_t handle) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(handle));
  return text;
}

std::string TerminalRef::Name() const {
  if (kind == "com") return "COM" + std::to_string(port);
  if (kind == "usb") return "USB " + std::to_string(port);
  return address;
}

// For example "COM3 (com 0x9003, serial 123)"; the serial part appears only once it has been read.
std::string TerminalRef::Describe() const {
  return Name() + " (" + kind + " " + HandleText(handle) + (serial.empty() ? "" : ", serial " + serial) + ")";
}

std::string TerminalRef::FileTag() const {
  if (kind == "wifi") return address;
  return kind + std::to_string(port);
}

Json TerminalRef::ToJson() const {
  Json j = Json::object();
  j["link"] = kind;
  j["handle"] = handle;
  if (kind == "wifi")
    j["address"] = address;
  else
    j["port"] = port;
  if (!serial.empty()) j["serial"] = HostText(serial);
  return j;
}

bool Selection::NamesOnlyAddresses() const {
  // all_of is true for an empty list, so no items must be ruled out first.
  if (all || items.empty()) return false;
  return std::all_of(items.begin(), items.end(), [](const std::string& i) { return IsAddress(i); });
}

// Whatever is neither an address nor a handle is taken for a serial. Those items can match only
// after ReadInformation has filled in the terminals' serials.
bool Selection::NeedsSerials() const {
  int32_t h = 0;
  return std::any_of(items.begin(), items.end(),
                     [&h](const std::string& i) { return !IsAddress(i) && !ParseHandle(i, &h); });
}

// The environment variable is read only when neither --terminal nor --all was given, so it never
// conflicts with --all. An empty result, with no items and all false, leaves the decision to
// Choose.
Selection ParseSelection(const std::string& option, bool all) {
  Selection s;
  s.all = all;
  std::string text = option;
  s.from = "--terminal";
  if (text.empty() && !all) {
    const char* env = std::getenv("HEXLANE_TERMINAL");
    if (env && *env) {
      text = env;
      // The value is kept with the variable's name, so a later refusal shows where a forgotten
      // setting came from.
      s.from = std::string("HEXLANE_TERMINAL=") + env;
    }
  }
  if (text.empty()) return s;
  if (all) throw UsageError("choose --all or --terminal, not both");
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string item = Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // A trailing or doubled comma ends here as well: "a," yields "a" and then an empty item.
    if (item.empty()) throw UsageError(s.from + ": an empty terminal in '" + text + "'");
    // Repeats are dropped and the first position kept: "a, b,a" gives a, b.
    if (std::find(s.items.begin(), s.items.end(), item) == s.items.end()) s.items.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return s;
}

// Lists the terminals the session can reach. A session with one fixed link answers at once; a
// listening one is polled until the selection is met, the list settles or the time runs out.
// Serials are left empty.
std::vector<TerminalRef> PresentTerminals(const LinkSession& session, const Selection& selection, double seconds) {
  std::vector<TerminalRef> out;
  if (!session.listening() || session.builtIn()) {
    if (!session.link()) return out;
    TerminalRef t;
    t.handle = session.link();
    t.since = session.opened();
    if (session.comPort() > 0) {
      t.kind = "com";
      t.port = session.comPort();
    } else if (session.usbIndex() >= 0) {
      t.kind = "usb";
      t.port = session.usbIndex();
    } else {
      t.kind = "wifi";
      t.address = session.builtInAddress();
    }
    out.push_back(std::move(t));
    return out;
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  std::map<int32_t, std::chrono::system_clock::time_point> seen;
  WaitNotice notice(session.where());
  // Each change in the number of terminals restarts the quiet period. With one connecting at 0 ms
  // and another at 300 ms, the list is taken at about 800 ms, not 500.
  auto changed = Clock::now();
  size_t last = 0;
  for (;;) {
    out = WifiTable(&seen);
    if (out.size() != last) changed = Clock::now();
    last = out.size();
    // With addresses alone it is known who must come, so the wait ends as soon as all are there,
    // and a quiet spell does not end it early.
    if (selection.NamesOnlyAddresses()) {
      const bool every = std::all_of(selection.items.begin(), selection.items.end(), [&out](const std::string& a) {
        return std::any_of(out.begin(), out.end(), [&a](const TerminalRef& t) { return t.address == a; });
      });
      if (every) break;
    } else if (!out.empty() && Clock::now() - changed >= kQuiet) {
      break;
    }
    // Tested after the table is read, so even a wait of 0 seconds looks once.
    if (Clock::now() >= deadline) break;
    notice.Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return out;
}

// Asks the terminals for their information, up to jobs at a time, and stores each serial in place.
// The results follow the order of terminals; 0 is success, and a failed terminal keeps the serial
// it had.
std::vector<int32_t> ReadInformation(std::vector<TerminalRef>* terminals, int32_t jobs,
                                     std::vector<std::vector<std::string>>* info) {
  const size_t n = terminals->size();
  std::vector<int32_t> results(n, 0);
  if (info) info->assign(n, std::vector<std::string>(8));
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic step hands each index to one worker. Workers write only to the elements of their
    // own index in vectors sized beforehand, so no lock is needed.
    for (size_t i; (i = next++) < n;) {
      char out[8][21] = {};
      TerminalRef& t = (*terminals)[i];
      results[i] = HX_GetPDTInformation(t.handle, out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7]);
      if (results[i]) continue;
      t.serial.assign(out[1], strnlen(out[1], 20));
      if (info)
        for (int k = 0; k < 8; ++k) (*info)[i][static_cast<size_t>(k)].assign(out[k], strnlen(out[k], 20));
    }
  };
  std::vector<std::thread> threads;
  const size_t count = std::min<size_t>(n, static_cast<size_t>(std::max(jobs, 1)));
  // Counting starts at 1 because the calling thread works too: 3 terminals with 8 jobs make two
  // threads and the caller.
  for (size_t k = 1; k < count; ++k) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  return results;
}

std::string NameList(const std::vector<TerminalRef>& terminals, bool withSerials) {
  constexpr size_t kShown = 10;
  std::string list;
  for (size_t i = 0; i < terminals.size() && i < kShown; ++i) {
    const TerminalRef& t = terminals[i];
    list += (i ? ", " : "") + t.Name();
    if (withSerials) list += " (serial " + (t.serial.empty() ? std::string("unknown") : t.serial) + ")";
  }
  // Twelve terminals give ten names and " and 2 more".
  if (terminals.size() > kShown) list += " and " + std::to_string(terminals.size() - kShown) + " more";
  return list;
}

// Picks from present what the selection names, in the order it names them. refusal is written only
// when the choice is refused; with nothing selected and nothing connected the result is empty and
// refusal is untouched.
std::vector<TerminalRef> Choose(const std::vector<TerminalRef>& present, const Selection& selection,
                                std::string* refusal) {
  if (selection.all) return present;
  if (selection.items.empty()) {
    // A lone terminal needs no selector; with several, the user has to choose.
    if (present.size() <= 1) return present;
    *refusal = std::to_string(present.size()) + " terminals are connected (" + NameList(present) +
               "); choose one with --terminal, or --all";
    return {};
  }
  std::vector<TerminalRef> chosen;
  std::set<int32_t> taken;
  for (const std::string& item : selection.items) {
    bool found = false;
    for (const TerminalRef& t : present) {
      if (!Matches(t, item)) continue;
      found = true;
      // One terminal may be named twice, by address and by handle, and is still taken once. The
      // loop goes on after a match, so an item that fits several terminals takes them all.
      if (taken.insert(t.handle).second) chosen.push_back(t);
    }
    // A single item without a match refuses the whole selection, even if others were found, so a
    // command does not run on part of what was asked.
    if (!found) {
      *refusal = "no terminal matches '" + item + "' (" + selection.from + ")" +
                 (present.empty() ? std::string("; none is connected")
                                  : "; connected: " + NameList(present, selection.NeedsSerials()));
      return {};
    }
  }
  return chosen;
}

}  // namespace hxcli
