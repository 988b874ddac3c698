// Messages and channels: msg sends a text message, scan sends scanner input,
// trans sends or receives on a channel, inbox prints the terminals' own
// messages as they arrive.
#include <cstdio>
#include <chrono>
#include <deque>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/number_check.h"
#include "cli/link.h"
#include "hexlane/hexlane.h"
#include "hexlane/hxwindow.h"
#include "sim/terminal.h"

namespace hxcli {

namespace {

// Inbox ignores window messages with another number. With this one, the first parameter carries
// the terminal's link and the second the inbox slot.
constexpr uint32_t kTerminalMessage = 0x8001;
constexpr int32_t kInboxSlotCount = 100;       // the slots of a port's inbox (HX_MSGGetDataEx 0 to 99)
constexpr int32_t kReceiveCapacity = 1 << 20;  // more than any channel message a terminal sends

// Binary mode keeps the file's bytes as they are, line ends and zero bytes included. Whatever out
// held before is replaced.
bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// "text1 ABCDE is 5 characters long, it takes at most 4" for the first text
// out of its range, or the data over its limit.
std::string MessageProblem(const std::string& t1, const std::string& t2, const std::string& t3, size_t n,
                           size_t maxData) {
  // HX_ERR_INVALID_ARG does not say which argument was refused, so the limits are checked again
  // here to word the reason. The result is empty when nothing is over its limit.
  const std::pair<const char*, const std::string*> texts[] = {{"text1", &t1}, {"text2", &t2}, {"text3", &t3}};
  for (size_t i = 0; i < 3; ++i) {
    // text1 and text2 take 4 characters, text3 takes 14.
    const size_t max = i < 2 ? 4 : 14;
    if (texts[i].second->size() > max)
      return std::string(texts[i].first) + " " + *texts[i].second + " is " + std::to_string(texts[i].second->size()) +
             " characters long, it takes at most " + std::to_string(max);
  }
  // The limit depends on the command: SendMessageArgs passes 100, SendScanArgs 2047.
  if (n > maxData) return "the data is " + std::to_string(n) + " bytes, at most " + std::to_string(maxData) + " fit";
  return "";
}

// Shared by msg and scan. TransSend also fills data and file of one, just to reuse TakeData.
struct MessageArgs {
  std::string text1, text2, text3, data, file;
};

// The data of a command: the text given, or the file's bytes.
int32_t TakeData(Context& c, const MessageArgs& a, std::string* data) {
  // Emptiness decides, not whether an option was given: with neither text nor file the data is
  // empty and the result is still 0.
  if (a.file.empty()) {
    *data = a.data;
    return 0;
  }
  // Thrown rather than returned, so the command ends before anything is sent.
  if (!a.data.empty()) throw UsageError("give the data or --file, not both");
  if (!ReadWhole(a.file, data)) {
    c.report->detail = ReadProblem(a.file);
    return HX_ERR_SOURCE_NOT_OPENED;
  }
  return 0;
}

// The size comes as a parameter because the data may have been read from a file, in which case
// a.data is empty.
void ReportTexts(Context& c, const MessageArgs& a, size_t n) {
  PutTerminalText(c.report->json, "text1", a.text1);
  PutTerminalText(c.report->json, "text2", a.text2);
  PutTerminalText(c.report->json, "text3", a.text3);
  c.report->json["bytes"] = n;
}

// Sends a.data as it stands and does not look at a.file, which the msg command has no option for.
int32_t SendMessageArgs(Context& c, const MessageArgs& a) {
  const std::string& d = a.data;
  if (int32_t r = HX_SendMessage(c.link, a.text1.c_str(), a.text2.c_str(), a.text3.c_str(), d.data(),
                                 static_cast<int32_t>(d.size()))) {
    // The limits are looked at only after the library has refused the call, so this affects the
    // wording and not what is accepted.
    if (r == HX_ERR_INVALID_ARG) c.report->detail = MessageProblem(a.text1, a.text2, a.text3, d.size(), 100);
    return r;
  }
  ReportTexts(c, a, d.size());
  c.report->Line("message sent: " + ShellQuote(a.text1) + " " + ShellQuote(a.text2) + " " + ShellQuote(a.text3) + ", " +
                 std::to_string(d.size()) + " data bytes");
  return 0;
}

int32_t SendScanArgs(Context& c, const MessageArgs& a) {
  std::string d;
  if (int32_t r = TakeData(c, a, &d)) return r;
  // The length goes along with the pointer, since bytes read from a file may contain zeros.
  if (int32_t r = HX_SendScanHID(c.link, a.text1.c_str(), a.text2.c_str(), a.text3.c_str(), d.data(),
                                 static_cast<int32_t>(d.size()))) {
    if (r == HX_ERR_INVALID_ARG) c.report->detail = MessageProblem(a.text1, a.text2, a.text3, d.size(), 2047);
    return r;
  }
  // Rounds 43 plus the data size up to whole units of 1024. With 981 bytes the sum is 2047, which
  // gives 1 packet; with 982 it is 2048, which gives 2; the full 2047 bytes give 3.
  const size_t packets = (43 + d.size() + 1023) / 1024;
  ReportTexts(c, a, d.size());
  c.report->json["packets"] = packets;
  c.report->Line("scanner input sent: " + std::to_string(d.size()) + " bytes in " + std::to_string(packets) +
                 (packets == 1 ? " packet" : " packets"));
  return 0;
}

// One set of arguments for both directions. to holds the terminal's address whether it came from
// --to or --from, and channel 0 means that none was named.
struct TransArgs {
  int32_t channel = 0;
  std::string text, file, out, to;
};

std::string ChannelProblem(int32_t channel) {
  return "channel " + std::to_string(channel) + " is not one of 160 to 168 or 176";
}

// Returns 0 once the terminal has acknowledged, else the library's code or the terminal's own
// status.
int32_t TransSend(Context& c, const TransArgs& a) {
  MessageArgs m;
  m.data = a.text;
  m.file = a.file;
  std::string d;
  if (int32_t r = TakeData(c, m, &d)) return r;
  int32_t cmd = a.channel, len = static_cast<int32_t>(d.size());
  // The buffer starts as zeros and at most 19 characters are copied, so the last byte stays zero
  // and ends the string. Without an address it is an empty string.
  std::vector<char> address(20, 0);
  std::strncpy(address.data(), a.to.c_str(), 19);
  // The third argument gives the direction: 1 sends, while TransRecv passes 0 to receive. Channel
  // and length go by pointer because the receiving call hands values back through them.
  if (int32_t r = HX_MakeTrans(c.link, &cmd, 1, d.data(), &len, address.data())) {
    // Two causes share this code. Empty data is tested first, and only with data present is the
    // channel blamed.
    if (r == HX_ERR_INVALID_ARG)
      c.report->detail = d.empty() ? std::string("there is no data to send") : ChannelProblem(a.channel);
    if (r == HX_ERR_ADDRESS_NOT_FOUND) c.report->detail = "address " + a.to + " (see hexlane devices)";
    if (r == HX_ERR_NO_DATA) c.report->detail = "the terminal acknowledged with status 1 (nothing taken)";
    // Results from 1 to 255 are the terminal's status and not a library error; 7, for example, is
    // reported as "status 7" and returned unchanged.
    if (r > 0 && r < 256) c.report->detail = "the terminal acknowledged with status " + std::to_string(r);
    return r;
  }
  c.report->json["channel"] = a.channel;
  c.report->json["bytes"] = d.size();
  c.report->Line("sent " + std::to_string(d.size()) + (d.size() == 1 ? " byte" : " bytes") + " on channel " +
                 std::to_string(a.channel) + "; the terminal acknowledged");
  return 0;
}

void PutData(Context& c, const std::string& bytes) {
  PutTerminalText(c.report->json, "data", bytes);
  c.report->Line(ShowTerminalText(bytes));
}

// prompt: the built-in terminal, which has nothing to say on its own, is
// first asked to send a little on the channel named (or on 160).
int32_t TransRecv(Context& c, const TransArgs& a, bool prompt) {
  // The condition groups as (prompt && c.session) ? terminal : nullptr, so a missing session is
  // not dereferenced. t is also null when the session has no built-in terminal, and then nothing
  // is prompted.
  if (hxsim::Terminal* t = prompt && c.session ? c.session->terminal() : nullptr) {
    // With no channel named, 0 becomes 160 for the sample only; the receive call below still asks
    // with 0 for whatever arrived last.
    const uint8_t code = static_cast<uint8_t>(a.channel ? a.channel : 160);
    const std::string sample = "data from the simulated terminal on channel " + std::to_string(code);
    t->SendChannelData(code, std::vector<uint8_t>(sample.begin(), sample.end()));
  }
  std::vector<char> buf(kReceiveCapacity);
  // Both go in and come out: cmd is the wanted channel and then the one the data came on, len is
  // the capacity and then the length of the data.
  int32_t cmd = a.channel, len = kReceiveCapacity;
  std::vector<char> address(20, 0);
  std::strncpy(address.data(), a.to.c_str(), 19);
  int32_t r = HX_MakeTrans(c.link, &cmd, 0, buf.data(), &len, address.data());
  // The built-in terminal's data may still be on its way when nothing is named.
  for (int i = 0; r == HX_ERR_NO_DATA && a.channel == 0 && c.session && c.session->terminal() && i < 100; ++i) {
    // At most 100 tries 20 ms apart, so about 2 seconds of waiting. This applies only with the
    // built-in terminal and no named channel.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The call may have overwritten len, so the capacity is set again before each new try.
    len = kReceiveCapacity;
    r = HX_MakeTrans(c.link, &cmd, 0, buf.data(), &len, address.data());
  }
  if (r) {
    if (r == HX_ERR_INVALID_ARG) c.report->detail = ChannelProblem(a.channel);
    if (r == HX_ERR_NO_DATA) c.report->detail = "nothing has arrived on any channel";
    if (r == HX_ERR_TIMEOUT) c.report->detail = "nothing arrived on channel " + std::to_string(a.channel) + " in 18 s";
    if (r == HX_ERR_ADDRESS_NOT_FOUND) c.report->detail = "address " + a.to + " (see hexlane devices)";
    return r;
  }
  // len can be larger than the buffer when the message did not fit. The copy stops at the
  // capacity, while the JSON length below still gives the full size.
  const std::string bytes(buf.data(), static_cast<size_t>(std::min(len, kReceiveCapacity)));
  // The search for the end is bounded by the 20 bytes, so an address that fills the buffer is not
  // read past.
  const std::string from(address.data(), strnlen(address.data(), address.size()));
  c.report->json["channel"] = cmd;
  c.report->json["length"] = len;
  if (!from.empty()) c.report->json["from"] = HostText(from);
  c.report->Line("received " + std::to_string(len) + " bytes on channel " + std::to_string(cmd) +
                 (from.empty() ? "" : " from " + from) + (a.out.empty() ? ":" : ""));
  if (len > kReceiveCapacity) c.report->Line("(cut to the first " + std::to_string(kReceiveCapacity) + " bytes)");
  if (a.out.empty()) {
    PutData(c, bytes);
    return 0;
  }
  std::ofstream f(a.out, std::ios::binary | std::ios::trunc);
  // Closing inside the condition makes the stream flush before its state is tested again. Without
  // it, a full disk that shows up only at the flush would be reported as a success.
  if (!f.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !(f.close(), f)) {
    c.report->detail = WriteProblem(a.out);
    return HX_ERR_FILE_NOT_OPENED;
  }
  c.report->json["out"] = HostText(a.out);
  c.report->Line("written to " + ShellQuote(a.out));
  return 0;
}

// The WiFi address of a link, when it is an accepted terminal.
std::string AddressOf(int32_t link) {
  // Room for 2000 terminals; links and addresses are parallel arrays with the same index.
  constexpr int32_t kCap = 2000;
  std::vector<int32_t> links(kCap);
  // Each address has 20 bytes, so the one for index 3 starts at byte 60.
  std::vector<char> addresses(static_cast<size_t>(kCap) * 20);
  // The minimum keeps the loop inside the arrays should the count be larger than the capacity
  // passed in.
  const int32_t n = std::min(HXX_ListWifiTerminals(links.data(), addresses.data(), kCap), kCap);
  for (int32_t i = 0; i < n; ++i)
    if (links[i] == link) return std::string(addresses.data() + 20 * i, strnlen(addresses.data() + 20 * i, 20));
  return "";
}

// Registers the window on every terminal not yet registered: the link of the
// session and every accepted WiFi terminal. Returns the links registered now.
std::vector<int32_t> RegisterAll(int32_t link, HXWND w, std::set<int32_t>* done) {
  // Inbox calls this on every round, so a terminal that connects later is picked up too. A link
  // whose registration fails stays out of done and is tried again on the next round.
  std::vector<int32_t> links;
  // Link 0 means the session has no terminal of its own, as with a listener waiting for WiFi
  // terminals.
  if (link) links.push_back(link);
  constexpr int32_t kCap = 2000;
  std::vector<int32_t> wifi(kCap);
  // The addresses are not needed here, so null is passed in their place.
  const int32_t n = std::min(HXX_ListWifiTerminals(wifi.data(), nullptr, kCap), kCap);
  links.insert(links.end(), wifi.begin(), wifi.begin() + n);
  std::vector<int32_t> added;
  for (int32_t l : links) {
    // Also covers a session link that appears again in the WiFi list: the first pass has put it
    // into done by then.
    if (done->count(l)) continue;
    const int32_t r = HX_MSGRegister(l, w);
    // A link that is registered already counts as a success. Otherwise its slots would not be
    // searched and it would be tried again each round.
    if (r == 0 || r == HX_ERR_ALREADY_REGISTERED) {
      done->insert(l);
      added.push_back(l);
    }
  }
  return added;
}

// Slots that may hold a message: one posted to the window, or, for a link
// registered just now, every slot, since a terminal can send before it is
// registered (no notification is posted for that message).
struct Pending {
  int32_t link, slot;
};

// live: each message is printed as it arrives (a JSON line with json), else
// it joins the report.
int32_t Inbox(Context& c, int64_t count, bool live, bool json) {
  HXWND w = HXW_CreateWindow();
  if (!w) return HX_ERR_THREAD;
  // Ctrl-C is counted while this object is in force and the loop looks at the count, so an
  // interrupted run still reaches the cleanup and the summary.
  InterruptCatch interrupts;
  std::set<int32_t> registered;
  hxsim::Terminal* sim = c.session ? c.session->terminal() : nullptr;
  if (live && !json) std::cout << "waiting for terminal messages (Ctrl-C to stop)" << std::endl;
  Json received = Json::array();
  int64_t seen = 0, ticks = 0;
  int32_t result = 0;
  std::deque<Pending> pending;
  // A count of zero or less sets no limit, and the loop then runs until an interrupt or a window
  // error.
  while (interrupts.Count() == 0 && (count <= 0 || seen < count)) {
    // A newly registered link queues all of its 100 slots, so messages that came before the
    // registration are found.
    for (int32_t l : RegisterAll(c.link, w, &registered))
      for (int32_t slot = 0; slot < kInboxSlotCount; ++slot) pending.push_back({l, slot});
    // The built-in terminal sends a message of its own every second.
    if (sim && ticks++ % 5 == 0) {
      // ticks counts rounds, not time. An idle round waits up to 200 ms, so every fifth one comes
      // to about a second; rounds that work through queued slots pass faster.
      hxsim::MessageSpec m;
      m.text1 = "SIM";
      m.text2 = "MSG";
      // ticks has already been raised by the test above: it is 1 at the first message, giving 1 /
      // 5 + 1 = 1, and 6 at the next, giving 2.
      m.text3 = "message " + std::to_string(ticks / 5 + 1);
      const std::string data = "sent by the built-in simulated terminal";
      m.data.assign(data.begin(), data.end());
      sim->SendMessage(m);
    }
    int32_t from = 0, slot = 0;
    // Queued slots go before window messages, one per round, so that an interrupt or a reached
    // count is noticed between two slots.
    if (!pending.empty()) {
      from = pending.front().link;
      slot = pending.front().slot;
      pending.pop_front();
    } else {
      uint32_t msg = 0;
      uintptr_t wp = 0;
      intptr_t lp = 0;
      // The 200 ms limit brings the loop back regularly to look for interrupts and newly connected
      // terminals even when nothing arrives.
      const int32_t got = HXW_GetMessage(w, 200, &msg, &wp, &lp);
      if (got < 0) {
        // Leaves the loop instead of returning, so the links are still unregistered, the window is
        // destroyed and the messages so far are reported.
        result = HX_ERR_THREAD;
        break;
      }
      // A timeout gives 0. It and unrelated messages start a new round without counting as a
      // message.
      if (got == 0 || msg != kTerminalMessage) continue;
      from = static_cast<int32_t>(wp);
      slot = static_cast<int32_t>(lp);
    }
    int32_t kind = 0;
    // One byte more than the longest texts of 4, 4 and 14 characters, for the terminating zero.
    char t1[5] = {}, t2[5] = {}, t3[15] = {};
    std::vector<char> data(2958, 0);
    const int32_t r = HX_MSGGetDataEx(from, &kind, t1, t2, t3, data.data(), slot);
    // A message too long for the buffer is still shown, marked as cut. Skipping the other results
    // matters because a slot can be both queued and announced; whichever comes second may find it
    // empty.
    if (r != 0 && r != HX_ERR_BUFFER_TOO_SMALL) continue;  // empty: taken or emptied meanwhile
    // Counted only after a successful read, so empty slots do not use up the number asked for with
    // --count.
    ++seen;
    const std::string address = AddressOf(from);
    // The data is taken as text up to its first zero byte, or the whole buffer if there is none.
    const std::string d(data.data(), strnlen(data.data(), data.size()));
    // Enough for the longest result: "0x", eight hex digits and the terminating zero make 11
    // bytes.
    char handle[16];
    std::snprintf(handle, sizeof handle, "0x%X", static_cast<unsigned>(from));
    Json line = Json::object();
    // With live JSON each line is a document by itself and needs its own schema mark. Lines
    // gathered for the report do without it.
    if (live && json) line["schema"] = kJsonSchema;  // a line of its own
    Json terminal = Json::object();
    terminal["link"] = "wifi";
    terminal["handle"] = from;
    if (!address.empty()) terminal["address"] = HostText(address);
    line["terminal"] = terminal;
    line["slot"] = slot;
    line["kind"] = kind;
    PutTerminalText(line, "text1", t1);
    PutTerminalText(line, "text2", t2);
    PutTerminalText(line, "text3", t3);
    PutTerminalText(line, "data", d);
    // Past the check above, a result other than 0 can only be HX_ERR_BUFFER_TOO_SMALL.
    if (r) line["cut"] = true;
    const std::string text = std::string("terminal ") + handle + (address.empty() ? "" : " (" + address + ")") +
                             ", slot " + std::to_string(slot) + ": kind " + std::to_string(kind) + ", " +
                             ShowTerminalText(t1) + " / " + ShowTerminalText(t2) + " / " + ShowTerminalText(t3) + ": " +
                             ShowTerminalText(d) + (r ? " (cut)" : "");
    if (!live) {
      // Without live nothing is printed here; text and JSON are gathered for the report.
      c.report->Line(text);
      received.push_back(line);
    } else if (json) {
      // The indent of -1 keeps the object on one line, and bytes that are not valid UTF-8 are
      // replaced instead of raising an exception. std::endl flushes, so a program reading the pipe
      // gets the line at once.
      std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
    } else {
      std::cout << text << std::endl;
    }
  }
  interrupts.Release();
  // The links are unregistered before the window goes, so none of them is left registered to a
  // window that no longer exists.
  for (int32_t l : registered) HX_MSGUnRegister(l);
  HXW_DestroyWindow(w);
  // The count is reported in each mode, the list of messages only without live, since live output
  // has printed them already.
  c.report->json["messages"] = seen;
  if (!live) c.report->json["received"] = received;
  c.report->Line(std::to_string(seen) + (seen == 1 ? " message" : " messages"));
  return result;
}

}  // namespace

int32_t RunMessage(Context& c, const std::string& t1, const std::string& t2, const std::string& t3,
                   const std::string& data) {
  // The values go by position, in the order the struct declares its members; the last one is the
  // file, left empty.
  MessageArgs a{t1, t2, t3, data, ""};
  return SendMessageArgs(c, a);
}
// Sends with the three texts empty, as the scan command does when its text options are omitted.
int32_t RunScan(Context& c, const std::string& data) {
  MessageArgs a;
  a.data = data;
  return SendScanArgs(c, a);
}
// Sets neither file nor address, so the text is the only source of data and an empty address is
// passed on.
int32_t RunTransSend(Context& c, int32_t channel, const std::string& text) {
  TransArgs a;
  a.channel = channel;
  a.text = text;
  return TransSend(c, a);
}
// Passes false for prompt, so the built-in terminal is not asked to send a sample first as it is
// by the trans recv command. Channel 0 takes whatever arrived last.
int32_t RunTransRecv(Context& c, int32_t channel) {
  TransArgs a;
  a.channel = channel;
  return TransRecv(c, a, false);
}
// With live off, the messages appear in the report once the loop has ended and not while it runs.
int32_t RunInbox(Context& c, int64_t count) { return Inbox(c, count, false, false); }

// Each entry has a setup function that declares the options and returns the runner. Parsing
// happens between the two, so the setup must not read the values itself.
void AddMessageCommands(CommandList* list) {
  list->push_back({"msg", "send the terminal a text message (texts of 4, 4 and 14 characters, up to 100 data bytes)",
                   Needs::kTerminal,
                   [](CLI::App& sub) -> Runner {
                     // Held by a shared pointer because the options write into it after the setup
                     // function has returned; the runner's copy keeps it alive.
                     auto a = std::make_shared<MessageArgs>();
                     sub.add_option("text1", a->text1, "first short text (at most 4 characters)")->required();
                     sub.add_option("text2", a->text2, "second short text (at most 4 characters)")->required();
                     sub.add_option("text3", a->text3, "long text (at most 14 characters)")->required();
                     sub.add_option("data", a->data, "the message's data (at most 100 bytes)");
                     return [a](Context& c) { return SendMessageArgs(c, *a); };
                   },
                   "hexlane msg JOB 12 'Pick aisle 4' 'two boxes'"});
  list->push_back({"scan", "send the terminal scanner input (up to 2047 bytes)", Needs::kTerminal,
                   [](CLI::App& sub) -> Runner {
                     auto a = std::make_shared<MessageArgs>();
                     // Not marked as required, because --file can take its place; TakeData refuses
                     // the two together.
                     sub.add_option("data", a->data, "the scanned data");
                     sub.add_option("--file", a->file, "send this file's bytes instead")->type_name("FILE");
                     sub.add_option("--text1", a->text1, "first short text (at most 4 characters)");
                     sub.add_option("--text2", a->text2, "second short text (at most 4 characters)");
                     sub.add_option("--text3", a->text3, "long text (at most 14 characters)");
                     return [a](Context& c) { return SendScanArgs(c, *a); };
                   },
                   "hexlane scan 4006381333931"});
  list->push_back(
      {"trans", "exchange data with the terminal on a channel (160 to 168, broadcast 176)", Needs::kTerminal,
       [](CLI::App& sub) -> Runner {
         // send and recv fill the same object, which works because one command line can use only
         // one of them.
         auto a = std::make_shared<TransArgs>();
         // Exactly one of send and recv must be given, so the runner can treat "not send" as recv.
         sub.require_subcommand(1);
         CLI::App* send = sub.add_subcommand("send", "send data on CHANNEL and wait for the acknowledgement");
         send->add_option("channel", a->channel, "160 to 168, or 176 for the broadcast")->required();
         send->add_option("text", a->text, "the data to send");
         send->add_option("--file", a->file, "send this file's bytes instead")->type_name("FILE");
         send->add_option("--to", a->to, "the WiFi terminal connected from this address")->type_name("ADDRESS");
         CLI::App* recv = sub.add_subcommand("recv",
                                             "take the data the terminal sent on CHANNEL (waits up to 18 s), "
                                             "or whatever arrived last");
         // Optional: left out, the channel stays 0, which TransRecv takes as whatever arrived
         // last.
         recv->add_option("channel", a->channel, "160 to 168, or 176; none: whatever arrived last");
         recv->add_option("--out", a->out, "write the data to this file")->type_name("FILE");
         recv->add_option("--from", a->to, "the WiFi terminal connected from this address")->type_name("ADDRESS");
         // send belongs to the command's CLI::App, which must therefore still exist when the
         // runner asks whether it was parsed. The true lets the built-in terminal send a sample
         // first.
         return [a, send](Context& c) { return send->parsed() ? TransSend(c, *a) : TransRecv(c, *a, true); };
       },
       "hexlane trans send 161 'order 4711' && hexlane trans recv 161"});
  list->push_back({"inbox", "print the terminals' messages as they arrive (every WiFi terminal on a listener)",
                   Needs::kListener,
                   [](CLI::App& sub) -> Runner {
                     // Stays 0 when --count is omitted, which Inbox takes as no limit.
                     auto count = std::make_shared<int64_t>(0);
                     sub.add_option("--count", *count, "stop after N messages")
                         ->type_name("N")
                         ->check(WholeNumber(1, std::nullopt, INT64_MAX));
                     // Runs live: messages are printed as they arrive, as JSON lines if the
                     // context asks for JSON and as plain text otherwise.
                     return [count](Context& c) { return Inbox(c, *count, true, c.json); };
                   },
                   "hexlane --wifi 7000 inbox --json", false, true});
}

}  // namespace hxcli
