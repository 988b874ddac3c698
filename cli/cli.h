// The hexlane tool's frame: what a command gets (the link, a report to fill)
// and how commands are registered. Each command is a small function; the
// commands_*.cpp files register them and the table in commands.cpp lists
// the files' registration functions.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/text.h"

namespace hxcli {

class LinkSession;
struct TerminalRef;

// The version of the JSON output's layout, in every object as "schema".
constexpr int kJsonSchema = 1;

// What a command prints: JSON members for --json, lines for people, and on
// failure what it was working on and why (the path and the system's reason,
// the argument and its limit).
struct Report {
  Json json = Json::object();
  std::vector<std::string> lines;
  std::string detail;
  void Line(std::string s) { lines.push_back(std::move(s)); }
};

struct Context {
  int32_t link = 0;  // the terminal's link handle, when the command needs one
  Report* report = nullptr;
  LinkSession* session = nullptr;
  bool json =
      false;  // --json: the report is printed as one JSON object (a command that prints as it goes prints JSON lines)
  const TerminalRef* terminal = nullptr;  // the terminal the command acts on
  bool fleet = false;  // one of several terminals served at once: no display or Ctrl-C handling of its own
};

// A mistake on the command line found after parsing (exit status 2).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a command needs before it runs.
enum class Needs {
  kNothing,     // no link (usb, local files, the database)
  kListener,    // the WiFi listener or the built-in simulator, no particular terminal
  kTerminal,    // one terminal's link
  kBuiltInSim,  // the built-in simulator, whatever the link options say
};

using Runner = std::function<int32_t(Context&)>;

struct CommandDef {
  std::string name;
  std::string help;
  Needs needs = Needs::kTerminal;
  // Declares the command's arguments on its subcommand and returns what runs it.
  std::function<Runner(CLI::App&)> setup;
  std::string example = {};  // one command line, shown in the command's help
  bool hidden = false;       // kept for old scripts, not listed
  bool streams = false;      // prints as it goes (until stopped, or a live display): no notice while it waits
};

using CommandList = std::vector<CommandDef>;

// A failure the tool finds itself, which no library code names (a copy that
// differs, a folder the terminal does not have, a file the library would
// misread): the report's detail is the whole sentence.
constexpr int32_t kToolFailure = -1;

// "2509: the terminal did not answer in time"
std::string ResultMessage(int32_t code);
// "error 2509: the terminal did not answer in time: DETAIL"; "error: DETAIL"
// for kToolFailure.
std::string ErrorLine(int32_t code, const std::string& detail);

// Why a local file cannot be read (or written, when forWriting): "PATH: the
// system's reason", or just the path when the system sees no obstacle.
std::string ReadProblem(const std::string& path);
std::string WriteProblem(const std::string& path);

// The last part of a terminal path: "1:\DATA\ITEMS.DAT" -> "ITEMS.DAT".
std::string TerminalBaseName(const std::string& remote);

// Registration functions, one per commands_*.cpp file.
void AddDiskCommands(CommandList* list);
void AddTerminalCommands(CommandList* list);
void AddPortCommands(CommandList* list);
void AddDemoCommand(CommandList* list);
void AddFileCommands(CommandList* list);
void AddDbCommands(CommandList* list);
void AddMessageCommands(CommandList* list);
void AddTransferCommands(CommandList* list);
void AddServeCommand(CommandList* list);
CommandList AllCommands();

// The commands as functions, for the demo.
int32_t RunVersion(Context& c);
int32_t RunInfo(Context& c);
int32_t RunDiskSize(Context& c, int32_t disk);
int32_t RunList(Context& c, const std::string& path);
int32_t RunFormat(Context& c, int32_t disk);
int32_t RunMakeFolder(Context& c, const std::string& path);
int32_t RunRemoveFolder(Context& c, const std::string& path);
int32_t RunRename(Context& c, const std::string& path, const std::string& newName);
int32_t RunRemoveFile(Context& c, const std::string& path);
int32_t RunSetTime(Context& c, const std::string& record);
int32_t RunAgentId(Context& c, const std::string& a, const std::string& b);
int32_t RunSetServiceId(Context& c, const std::string& a, const std::string& b);
int32_t RunGetServiceId(Context& c);
int32_t RunUsb(Context& c);
int32_t RunDevices(Context& c);
// details: each terminal's information block too (devices -l).
int32_t RunDeviceList(Context& c, bool details);
int32_t RunEncrypt(Context& c, const std::string& source, const std::string& target);
int32_t RunMessage(Context& c, const std::string& t1, const std::string& t2, const std::string& t3,
                   const std::string& data);
int32_t RunScan(Context& c, const std::string& data);
int32_t RunTransSend(Context& c, int32_t channel, const std::string& text);
int32_t RunTransRecv(Context& c, int32_t channel);
// Prints count messages as they arrive (the built-in terminal sends one a second).
int32_t RunInbox(Context& c, int64_t count);
// Transfers; draw: the live display on standard error.
int32_t RunPush(Context& c, const std::string& local, const std::string& remote, int32_t option, bool verify,
                bool draw);
int32_t RunPull(Context& c, const std::string& remote, const std::string& local, bool draw);
int32_t RunPushBatch(Context& c, const std::vector<std::string>& locals, const std::string& folder, bool draw);
int32_t RunFirmware(Context& c, const std::string& image, bool draw);
int32_t RunPushScrambled(Context& c, const std::string& local, const std::string& remote, int32_t option, bool draw);
int32_t RunConvert(Context& c, const std::string& source, const std::string& target, const std::string& fromSep,
                   const std::string* fromWidths, int32_t fields, const std::string& toSep,
                   const std::string* toWidths);

}  // namespace hxcli
