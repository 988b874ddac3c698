// Reading hexlane-sim's options into the terminal's configuration.
#include "sim/options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace hxsim {

namespace {

// "A:B" with two numbers; false when it is anything else.
bool ParsePair(const std::string& text, long* a, long* b) {
  // Splits at the first colon; a second one makes the pair malformed, because the number after the
  // first must run to the end of the text.
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  char* end = nullptr;
  *a = std::strtol(text.c_str(), &end, 10);
  // The first number must stop exactly at the colon, so "12x:3" is rejected.
  if (end != text.c_str() + colon) return false;
  *b = std::strtol(text.c_str() + colon + 1, &end, 10);
  // For "7:" strtol reads nothing and already stands at the terminator, so the size test is what
  // rejects a missing second number.
  return *end == '\0' && colon + 1 < text.size();
}

bool ParseCommand(long v, uint8_t* out) {
  // The range is tested before the cast, which would otherwise turn 300 into 44.
  if (v < 0 || v > 255) return false;
  *out = static_cast<uint8_t>(v);
  return true;
}

// "A:B:C" or "A:B:C:D", numbers only; the count of numbers read, 0 when malformed.
int ParseNumbers(const std::string& text, long out[4]) {
  // "9:2:5" returns 3 and leaves out[3] untouched, so the caller can preset a default for the
  // optional fourth number.
  int n = 0;
  const char* p = text.c_str();
  while (n < 4) {
    char* end = nullptr;
    out[n] = std::strtol(p, &end, 10);
    // No digits were read, as in an empty field between two colons.
    if (end == p) return 0;
    ++n;
    if (*end == '\0') return n;
    if (*end != ':') return 0;
    p = end + 1;
  }
  // Reached when a colon follows the fourth number, so a fifth field makes the text malformed.
  return 0;
}

// The whole of a script; false with the reason when the path names no
// regular file (a folder, a device or a pipe would fail or block the read).
bool ReadScriptFile(const std::string& path, std::string* text, std::string* why) {
  std::error_code ec;
  // This overload reports errors through ec instead of throwing. It follows symbolic links, so a
  // link to a regular file is accepted.
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec) {
    *why = ec.message();
    return false;
  }
  if (!std::filesystem::is_regular_file(st)) {
    *why = std::filesystem::is_directory(st) ? std::strerror(EISDIR) : "not a regular file";
    return false;
  }
  // The deleter closes the file on each return below; unique_ptr does not call it when fopen gave
  // null.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    *why = std::strerror(errno);
    return false;
  }
  char buf[16384];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) text->append(buf, n);
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
  // After a failure *text may already hold part of the file.
  if (std::ferror(f.get())) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

// Many options are bound straight to fields of *options and keep their defaults when not given.
// Those that need splitting, a tighter check or a narrower type go into locals first and are
// converted after the parse. When the result is not -1, *options may be only partly filled.
int ParseOptions(int argc, char** argv, SimOptions* options) {
  CLI::App app{"hexlane-sim: a simulated handheld terminal on a TCP link or a pty"};
  app.footer(
      "Example: hexlane-sim --connect 127.0.0.1:7000 --serve --message HI,,NEWS --message-every 5000\n"
      "Usage errors exit 2, failures 1. SIGUSR1 sends the message; SIGINT, SIGTERM and SIGHUP stop.");
  SimOptions& o = *options;
  TerminalConfig& config = o.config;
  std::vector<std::string> info, refuse, delay, refusePacket;
  std::vector<int> silent, faultCommands;
  std::vector<unsigned> dropSeq;
  std::string version;

  auto* link = app.add_option_group("link", "where the terminal is reached");
  link->add_option("--connect", o.connect, "connect to a WiFi listener at HOST:PORT");
  link->add_flag("--pty", o.pty, "serve a pty and print its device path");
  // Exactly one of the two must be given, which is why the code after the parse can take the
  // absence of --pty to mean --connect.
  link->require_option(1);
  app.add_option("--wait", o.connectWait, "with --connect: keep trying for this many seconds while nobody listens");
  app.add_option("--usb-dir", o.usbDir,
                 "with --pty: also list the pty as a USB terminal in this folder (HEXLANE_USB_DIR)");
  app.add_option("--from", o.from, "IPv4 source address of the connection (--connect; of the first with --count)");
  app.add_option(
      "--root", o.root,
      "the terminal's storage folder (default: a temporary folder); with --count one sub-folder per terminal");
  app.add_flag("--serve", o.serve, "with --connect: connect again after each link closes, until interrupted");
  // At least 1, as main sizes its list of terminals from this number.
  app.add_option("--count", o.count, "simulate N terminals, from consecutive source addresses (--connect) or on N ptys")
      ->check(CLI::Range(1, 1000));
  app.add_option("--disks", config.disks, "number of disks (sub-folders 0, 1, ...)")->check(CLI::Range(1, 100));
  app.add_option("--capacity", config.capacityKiB, "capacity of each disk in KiB");
  app.add_option("--protocol", version, "protocol version answered to command 16, as A.B");
  app.add_option("--info", info, "information field K (1-8) as K=TEXT");
  app.add_option("--service-id", config.serviceId, "initial service identifier (8 characters)");
  app.add_option("--refuse", refuse, "refuse command CMD with STATUS, as CMD:STATUS");
  app.add_option("--silent", silent, "never answer command CMD");
  app.add_option("--delay", delay, "answer command CMD after MS milliseconds, as CMD:MS");
  app.add_option("--drop-seq", dropSeq, "leave out packet SEQ of every multi-packet answer");
  app.add_option("--drop-rate", config.faults.dropRate, "chance of leaving out each packet of a multi-packet answer")
      ->check(CLI::Range(0.0, 1.0));
  app.add_flag("--reorder", config.faults.reorder, "send the packets of multi-packet answers shuffled");
  app.add_flag("--stop-before-last", config.faults.stopBeforeLast,
               "never send the last packet of a multi-packet answer");
  app.add_option("--fault-cmd", faultCommands,
                 "the drop, reorder and stop faults touch only command CMD's multi-packet sends");
  app.add_option("--refuse-packet", refusePacket,
                 "refuse packet SEQ of command CMD (9, 22, 23, 160-168, 176) with STATUS, the first TIMES times "
                 "(default 1, 0 always), as CMD:SEQ:STATUS[:TIMES]");
  app.add_flag("--flip-stored-byte", config.faults.flipStoredByte,
               "change one byte (at a seeded position) of each file the host stores with command 9");
  app.add_option("--install-ms", config.faults.installMs,
                 "firmware: milliseconds from the last acknowledgement to the final packet")
      ->check(CLI::Range(0, 3600000));
  // Held as an int and limited to 0 to 255, so the later cast to a byte loses nothing.
  int installStatus = 0;
  app.add_option("--install-status", installStatus, "firmware: status byte of the final packet (0 installed)")
      ->check(CLI::Range(0, 255));
  app.add_option("--close-after", config.faults.closeAfterPackets, "close each link after sending N packets on it");
  app.add_option("--seed", config.faults.seed, "seed of the random faults");
  std::string message, scriptFile;
  std::vector<std::string> channelReplies;
  // The default is used for the built-in message too, when --message is not given.
  int messageKind = 1;
  app.add_option("--message", message,
                 "the terminal's message, as TEXT1,TEXT2,TEXT3[,DATA] (DATA @N: N generated bytes); sent by the timer "
                 "and on SIGUSR1");
  app.add_option("--message-kind", messageKind, "kind byte of the message (1)")->check(CLI::Range(0, 255));
  app.add_option("--message-every", config.traffic.messageEveryMs, "send the message every MS milliseconds")
      ->check(CLI::Range(1, 86400000));
  app.add_option("--message-count", config.traffic.messageCount,
                 "with --message-every: this many times (0: without end)");
  app.add_option("--script", scriptFile, "send the messages and channel data of a script file");
  app.add_flag("--echo-channels", config.traffic.echoChannels, "send back on its channel what the host sends there");
  app.add_option("--channel-reply", channelReplies,
                 "answer what the host sends on channel CODE with DATA, as CODE:DATA");
  app.add_option("--channel-reply-ms", config.traffic.channelReplyMs, "send channel answers after MS milliseconds")
      ->check(CLI::Range(0, 3600000));
  // The parser reports both --help and errors by throwing. CLI::Success is itself a ParseError, so
  // its handler has to come first; otherwise asking for help would exit with 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;  // usage errors exit 2, whatever the parser's own code
  }

  // Usage errors exit 2, failures 1.
  auto bad = [](const std::string& what) {
    std::cerr << "hexlane-sim: " << what << "\n";
    return 2;
  };
  for (const std::string& s : info) {
    // Only the first equals sign splits, so TEXT may contain more of them. It must be the second
    // character: "3=ABC" sets info[2] to "ABC", while "12=x" or a missing sign gives k = 0 and is
    // rejected.
    const size_t eq = s.find('=');
    const int k = eq == 1 ? s[0] - '0' : 0;
    if (k < 1 || k > 8) return bad("--info takes K=TEXT with K from 1 to 8: " + s);
    config.info[k - 1] = s.substr(eq + 1);
  }
  for (const std::string& s : refuse) {
    long c = 0, st = 0;
    uint8_t code = 0;
    // The conditions run in order: the pair must parse before its command is checked. "22:5" makes
    // refuse[22] equal 5, and a later option for the same command replaces it.
    if (!ParsePair(s, &c, &st) || !ParseCommand(c, &code) || st < 1 || st > 255)
      return bad("--refuse takes CMD:STATUS (status 1 to 255): " + s);
    config.faults.refuse[code] = static_cast<uint8_t>(st);
  }
  for (const std::string& s : delay) {
    long c = 0, ms = 0;
    uint8_t code = 0;
    // A delay of 0 is accepted, a negative one is not.
    if (!ParsePair(s, &c, &ms) || !ParseCommand(c, &code) || ms < 0) return bad("--delay takes CMD:MS: " + s);
    config.faults.delayMs[code] = static_cast<int32_t>(ms);
  }
  for (int c : silent) {
    uint8_t code = 0;
    if (!ParseCommand(c, &code)) return bad("--silent takes a command code 0 to 255");
    config.faults.silent.insert(code);
  }
  config.faults.installStatus = static_cast<uint8_t>(installStatus);
  // Without this option the set stays empty, which the fault plan takes as every command.
  for (int c : faultCommands) {
    uint8_t code = 0;
    if (!ParseCommand(c, &code)) return bad("--fault-cmd takes a command code 0 to 255");
    config.faults.multiPacketCommands.insert(code);
  }
  for (const std::string& s : refusePacket) {
    // The last element presets TIMES to 1. "9:2:5" refuses packet 2 of command 9 with status 5
    // once; "9:2:5:0" does so every time.
    long v[4] = {0, 0, 0, 1};
    const int n = ParseNumbers(s, v);
    uint8_t code = 0;
    // The sequence is tested against 1 first, so the unsigned cast never sees a negative number.
    // The upper limit is the largest value of the 32-bit field it goes into.
    if ((n != 3 && n != 4) || !ParseCommand(v[0], &code) || v[1] < 1 || static_cast<uint64_t>(v[1]) > 0xFFFFFFFFu ||
        v[2] < 1 || v[2] > 255 || v[3] < 0)
      return bad("--refuse-packet takes CMD:SEQ:STATUS[:TIMES] (sequence from 1, status 1 to 255): " + s);
    // A list rather than a map, so several refusals for one command are all kept.
    config.faults.refusePackets.push_back(
        {code, static_cast<uint32_t>(v[1]), static_cast<uint8_t>(v[2]), static_cast<uint32_t>(v[3])});
  }
  config.faults.dropSequences.insert(dropSeq.begin(), dropSeq.end());
  if (!version.empty()) {
    int a = 0, b = 0;
    // Two whole numbers, not a decimal fraction: "2.10" gives 2 and 10. The limits are those of
    // the int8_t fields they are stored in.
    if (std::sscanf(version.c_str(), "%d.%d", &a, &b) != 2 || a < -128 || a > 127 || b < -128 || b > 127)
      return bad("--protocol takes A.B with numbers from -128 to 127");
    config.version[0] = static_cast<int8_t>(a);
    config.version[1] = static_cast<int8_t>(b);
  }
  // Applies to the default as well as to a given value, so the default in TerminalConfig must also
  // have 8 characters.
  if (config.serviceId.size() != 8) return bad("--service-id takes exactly 8 characters");

  if (!o.pty) {
    const size_t colon = o.connect.rfind(':');
    // Kept as a long until it has been checked, so 70000 is rejected instead of wrapping. Text
    // without a leading number reads as 0 and fails the same test.
    long port = colon == std::string::npos ? 0 : std::strtol(o.connect.c_str() + colon + 1, nullptr, 10);
    if (colon == std::string::npos || colon == 0 || port < 1 || port > 65535) return bad("--connect takes HOST:PORT");
    o.host = o.connect.substr(0, colon);
    o.port = static_cast<uint16_t>(port);
  }
  if (o.serve && o.pty) return bad("--serve goes with --connect (a pty serves until interrupted)");
  // Built even without --message, so that SIGUSR1 and the timer have something to send.
  MessageSpec m;
  m.text1 = "SIM";  // a message whose first text is empty reads as an empty inbox slot
  if (!message.empty()) {
    // Three texts, then the data: the rest, commas and all.
    std::vector<std::string> parts;
    // The start of the next part, or npos once no comma is left. "HI,,NEWS,A,B" gives "HI", an
    // empty text and "NEWS", with pos at 9, so the data is "A,B". For "HI,,NEWS" pos ends as npos
    // and there is no data.
    size_t pos = 0;
    while (parts.size() < 3) {
      const size_t comma = message.find(',', pos);
      parts.push_back(message.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
      pos = comma == std::string::npos ? std::string::npos : comma + 1;
      if (pos == std::string::npos) break;
    }
    if (parts.size() < 3) return bad("--message takes TEXT1,TEXT2,TEXT3[,DATA]: " + message);
    m.text1 = parts[0];
    m.text2 = parts[1];
    m.text3 = parts[2];
    // MessageRecord would cut longer texts without a word, so they are refused here.
    if (m.text1.size() > 12 || m.text2.size() > 12 || m.text3.size() > 14)
      return bad("--message: texts of at most 12, 12 and 14 characters: " + message);
    if (pos != std::string::npos) m.data = ParseData(message.substr(pos));
  }
  m.kind = static_cast<uint8_t>(messageKind);
  // The timer and the signal share one message, but an empty third text is numbered "MSG n" only
  // by the timer; on SIGUSR1 it goes out empty.
  config.traffic.timedMessage = m;
  o.signalMessage = m;
  for (const std::string& s : channelReplies) {
    const size_t colon = s.find(':');
    char* end = nullptr;
    const long c = std::strtol(s.c_str(), &end, 10);
    // The range test comes before the cast to a byte: 416 would otherwise become 160 and pass as a
    // channel.
    if (colon == std::string::npos || end != s.c_str() + colon || c < 0 || c > 255 ||
        !IsChannel(static_cast<uint8_t>(c)))
      return bad("--channel-reply takes CODE:DATA with CODE 160 to 168 or 176: " + s);
    // Only the first colon splits, so DATA may contain colons. A repeated code keeps the last
    // reply given.
    config.traffic.channelReplies[static_cast<uint8_t>(c)] = ParseData(s.substr(colon + 1));
  }
  if (!scriptFile.empty()) {
    std::string text, why;
    // A script that cannot be read is a failure and exits 1; one that is read but malformed is a
    // usage error and exits 2.
    if (!ReadScriptFile(scriptFile, &text, &why)) {
      std::cerr << "hexlane-sim: cannot read the script " << scriptFile << ": " << why << "\n";
      return 1;
    }
    std::string error;
    if (!ParseScript(text, &config.traffic.script, &error)) return bad(scriptFile + ", " + error);
  }
  // main goes on only for a negative result, since 0 is the exit code after --help.
  return -1;
}

}  // namespace hxsim
