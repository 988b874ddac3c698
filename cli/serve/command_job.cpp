#include "cli/serve/command_job.h"

#include <algorithm>

namespace hxserve {

namespace {

using hxcli::CommandDef;

// Where a command takes local files: its leading positional (push, fw, ...),
// an option of the command or of its subcommand, or the trailing positional
// it writes (pull).
enum class Slot { kNone, kLeading, kFileOption, kTrailingOutput };

struct FileSlots {
  const char* command;
  Slot slot;
  const char* option;  // the option's name as CLI11 knows it ("local", "--file")
  size_t min, max;     // how many files
  bool cancellable;
};

const FileSlots kSlots[] = {
    {"push", Slot::kLeading, "local", 1, 1, true},        {"push-batch", Slot::kLeading, "local", 1, 10000, true},
    {"fw", Slot::kLeading, "image", 1, 1, false},         {"push-scrambled", Slot::kLeading, "local", 1, 1, true},
    {"pull", Slot::kTrailingOutput, "local", 0, 0, true}, {"scan", Slot::kFileOption, "--file", 0, 1, true},
    {"trans", Slot::kFileOption, "--file", 0, 1, true},
};

// The commands a job may not run: they wait for messages (the server's
// own inbox does that), list what the server lists itself, or need no terminal.
bool Excluded(const CommandDef& def) { return def.needs != hxcli::Needs::kTerminal; }

const FileSlots* SlotsOf(const std::string& name) {
  for (const FileSlots& s : kSlots)
    if (name == s.command) return &s;
  return nullptr;
}

// Every value the option took, including those of a trans subcommand's option.
std::vector<std::string> ValuesOf(CLI::App* sub, const std::string& option) {
  std::vector<std::string> out;
  auto collect = [&](CLI::App* app) {
    const CLI::Option* o = nullptr;
    try {
      o = app->get_option_no_throw(option);
    } catch (...) {
      o = nullptr;
    }
    if (o)
      for (const std::string& v : o->results()) out.push_back(v);
  };
  collect(sub);
  for (CLI::App* child : sub->get_subcommands({})) collect(child);
  return out;
}

}  // namespace

std::vector<FileArgument> FileArguments(const std::string& command) {
  const FileSlots* s = SlotsOf(command);
  if (!s) return {};
  std::vector<FileArgument> out{{s->option, s->slot != Slot::kTrailingOutput}};
  if (command == "trans") out.push_back({"--out", false});
  return out;
}

std::vector<std::string> JobCommands() {
  std::vector<std::string> out;
  for (const CommandDef& def : hxcli::AllCommands())
    if (!Excluded(def)) out.push_back(def.name);
  return out;
}

std::unique_ptr<BuiltCommand> BuildCommand(const CommandRequest& r, std::string* error, std::string* field) {
  static const hxcli::CommandList commands = hxcli::AllCommands();
  const auto def = std::find_if(commands.begin(), commands.end(),
                                [&r](const CommandDef& d) { return d.name == r.command && !Excluded(d); });
  if (def == commands.end()) {
    *field = "command";
    *error = "no command " + r.command + " runs as a job";
    return nullptr;
  }
  const FileSlots* slots = SlotsOf(r.command);
  const size_t files = r.files.size();
  if (!slots ? files > 0 : (files < slots->min || files > slots->max)) {
    *field = "files";
    *error = r.command + " takes " +
             (!slots || slots->max == 0 ? std::string("no files")
                                        : std::to_string(slots->min) + " to " + std::to_string(slots->max) + " files") +
             ", not " + std::to_string(files);
    return nullptr;
  }

  std::vector<std::string> words{r.command};
  std::vector<std::string> mine;  // the values the server puts in the file slot
  for (const auto& f : r.files) mine.push_back(f.string());
  if (slots && slots->slot == Slot::kLeading) words.insert(words.end(), mine.begin(), mine.end());
  words.insert(words.end(), r.args.begin(), r.args.end());
  if (slots && slots->slot == Slot::kFileOption && !mine.empty()) {
    words.push_back("--file");
    words.push_back(mine.front());
  }
  const bool output = (slots && slots->slot == Slot::kTrailingOutput) || (r.command == "trans" && r.wantOutput);
  if (output) {
    mine = {r.outputFolder.string()};
    if (r.command == "trans") words.push_back("--out");
    // A pulled file goes into the folder under the terminal's tag and name.
    words.push_back(r.outputFolder.string() + (r.command == "trans" ? "/data" : ""));
    if (r.command == "trans") mine = {r.outputFolder.string() + "/data"};
  }

  auto app = std::make_shared<CLI::App>("job", "job");
  app->require_subcommand(1);
  CLI::App* sub = app->add_subcommand(def->name, def->help);
  auto built = std::make_unique<BuiltCommand>();
  built->run = def->setup(*sub);
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app->parse(reversed);
  } catch (const CLI::ParseError& e) {
    *field = "args";
    *error = e.what();
    return nullptr;
  }
  if (slots && (slots->slot != Slot::kFileOption || !mine.empty() || output)) {
    if (ValuesOf(sub, output && r.command == "trans" ? "--out" : slots->option) != mine) {
      *field = "args";
      *error = "the arguments may not name local files; send them as files";
      return nullptr;
    }
  }
  if (slots && slots->slot == Slot::kFileOption && mine.empty() && !ValuesOf(sub, "--file").empty()) {
    *field = "args";
    *error = "the arguments may not name local files; send them as files";
    return nullptr;
  }
  if (r.command == "trans" && !output && !ValuesOf(sub, "--out").empty()) {
    *field = "args";
    *error = "the arguments may not name local files; ask for the output instead";
    return nullptr;
  }
  built->name = def->name;
  built->app = std::move(app);
  built->output = output;
  built->transfer = slots && (slots->slot == Slot::kLeading || slots->slot == Slot::kTrailingOutput);
  built->cancellable = !slots || slots->cancellable;
  return built;
}

}  // namespace hxserve
