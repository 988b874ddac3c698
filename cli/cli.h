// The hexlane tool's frame: what a command gets (the link, a report to fill)
// and how commands are registered. Each command is a small function; the
// commands_*.cpp files register them and the table in commands.cpp lists
// the files' registration functions.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/json.h"

namespace hxcli {

class LinkSession;

// What a command prints: JSON members for --json, lines for people.
struct Report {
  Json json = Json::Object();
  std::vector<std::string> lines;
  void Line(std::string s) { lines.push_back(std::move(s)); }
};

struct Context {
  int32_t link = 0;          // the terminal's link handle, when the command needs one
  Report* report = nullptr;
  LinkSession* session = nullptr;
};

// What a command needs before it runs.
enum class Needs {
  kNothing,      // no link (usb)
  kListener,     // the WiFi listener or the built-in simulator, no particular terminal
  kTerminal,     // one terminal's link
  kBuiltInSim,   // the built-in simulator, whatever the link options say
};

using Runner = std::function<int32_t(Context&)>;

struct CommandDef {
  std::string name;
  std::string help;
  Needs needs = Needs::kTerminal;
  // Declares the command's arguments on its subcommand and returns what runs it.
  std::function<Runner(CLI::App&)> setup;
};

using CommandList = std::vector<CommandDef>;

// "2509: the terminal did not answer in time"
std::string ResultMessage(int32_t code);

// Registration functions, one per commands_*.cpp file.
void AddDiskCommands(CommandList* list);
void AddTerminalCommands(CommandList* list);
void AddPortCommands(CommandList* list);
void AddDemoCommand(CommandList* list);
void AddFileCommands(CommandList* list);
void AddDbCommands(CommandList* list);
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
int32_t RunEncrypt(Context& c, const std::string& source, const std::string& target);

}  // namespace hxcli
