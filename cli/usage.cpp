// Help texts and the unknown-command message.
#include "cli/usage.h"

#include <iostream>
#include <vector>

namespace hxcli {

namespace {

// Help text is put together from shared option blocks and CLI11's tree of commands. CommandFooter
// and PartFooter choose the blocks. FindCommandWord scans the raw arguments for the command's
// position, knowing only the options registered on the app it is given. ShowHelp walks down the
// tree word by word and hands a first word it cannot find to UnknownCommand. Help goes to standard
// output with status 0, mistakes to standard error with status 2.
constexpr const char* kLinkOptions =
    "Link options (one of them; default: HEXLANE_LINK, else the built-in simulator):\n"
    "  --wifi PORT[@ADDRESS]                       the WiFi terminals that connect to this computer\n"
    "  --com N [--baud B] [--data-bits 7|8] [--parity 0|1|2] [--stop-bits 1|2] [--flow 0|1]\n"
    "                                              a serial line\n"
    "  --usb INDEX                                 a USB terminal (see hexlane usb)\n"
    "  --sim-root DIR                              storage folder of the built-in simulator\n"
    "  --timeout SECONDS                           bound the wait for the terminal and for each answer\n"
    "  --max-time SECONDS                          bound the whole command\n";
constexpr const char* kTerminalOptions =
    "Terminal options (default: HEXLANE_TERMINAL; with several connected one must be chosen):\n"
    "  -t, --terminal SELECTOR[,SELECTOR...]       by WiFi address, handle (0x9003) or serial number\n"
    "  --all [--jobs N]                            every connected terminal, N at a time (default 8)\n";
constexpr const char* kOutputOptions =
    "Output options:\n"
    "  --json                                      one JSON object, with \"schema\", \"ok\" and \"simulated\"\n";
constexpr const char* kTraceOption =
    "  --trace                                     every packet sent, received and dropped, on stderr\n";

// The visible commands' names, for suggestions.
std::vector<std::string> CommandNames(CLI::App& app) {
  std::vector<std::string> names;
  // CLI11 hides a command whose group is empty, so hidden commands are never suggested.
  for (CLI::App* sub : app.get_subcommands([](CLI::App* s) { return !s->get_group().empty(); }))
    names.push_back(sub->get_name());
  return names;
}

CLI::App* FindSub(CLI::App& app, const std::string& name) {
  // A null filter returns hidden subcommands too, so help still finds a command that is never
  // suggested; check_name also matches aliases.
  for (CLI::App* sub : app.get_subcommands(nullptr))
    if (sub->check_name(name)) return sub;
  return nullptr;
}

}  // namespace

std::string VersionText(int32_t n) {
  // Each part is one byte, so 0x010A03 gives 1.10.3; bits above the lowest 24 are ignored.
  return std::to_string((n >> 16) & 0xFF) + "." + std::to_string((n >> 8) & 0xFF) + "." + std::to_string(n & 0xFF);
}

std::string CommandFooter(const CommandDef& def) {
  std::string text;
  switch (def.needs) {
    case Needs::kTerminal:
      text = std::string(kLinkOptions) + kTerminalOptions + kOutputOptions + kTraceOption;
      break;
    case Needs::kListener:
      text = std::string(kLinkOptions) + kOutputOptions + kTraceOption;
      break;
    case Needs::kBuiltInSim:
      text = std::string("Runs on the built-in simulator (--sim-root DIR keeps its storage).\n") + kOutputOptions +
             kTraceOption;
      break;
    case Needs::kNothing:
      text = kOutputOptions;
      break;
  }
  if (!def.example.empty()) text += "Example:\n  " + def.example + "\n";
  return text;
}

std::string PartFooter(const std::string& example) {
  return std::string(kOutputOptions) + "Example:\n  " + example + "\n";
}

CommandWord FindCommandWord(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") return {};
    if (a.size() > 1 && a[0] == '-') {
      // --timeout=5 carries its value in the same argument, so the next one must stay a candidate.
      if (a.find('=') != std::string::npos) continue;
      const CLI::Option* opt = app.get_option_no_throw(a);
      // An option that takes a value uses up the next argument: in hexlane --timeout 5 ls, i moves
      // from 1 to 2, the loop goes on to 3, and the result is {3, ls}. Without this, 5 would pass
      // for the command. Flags expect no items, and an option unknown to app skips only itself.
      if (opt && opt->get_items_expected_max() > 0) ++i;
      continue;
    }
    return {i, a};
  }
  return {};
}

int ShowHelp(CLI::App& app, int argc, char** argv, int from) {
  CLI::App* target = &app;
  std::string prefix;
  for (int i = from; i < argc; ++i) {
    const std::string word = argv[i];
    if (!word.empty() && word[0] == '-') continue;
    CLI::App* sub = FindSub(*target, word);
    if (!sub) {
      if (target == &app) return UnknownCommand(app, word);
      std::cerr << "hexlane: '" << word << "' is not a part of hexlane " << prefix.substr(8) << "\n";
      return 2;
    }
    // The prefix stays one level behind target because help() appends the target's own name: after
    // db and files it is "hexlane db".
    prefix = prefix.empty() ? "hexlane" : prefix + " " + target->get_name();
    target = sub;
  }
  std::cout << (target == &app ? app.help() : target->help(prefix));
  return 0;
}

int UnknownCommand(CLI::App& app, const std::string& word) {
  std::cerr << "hexlane: '" << word << "' is not a hexlane command. See 'hexlane help'.\n";
  const std::vector<std::string> near = Nearest(word, CommandNames(app), 3);
  if (!near.empty()) {
    std::cerr << "The nearest commands are:\n";
    for (const std::string& n : near) std::cerr << "    " << n << "\n";
  }
  return 2;
}

}  // namespace hxcli
