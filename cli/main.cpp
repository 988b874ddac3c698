// hexlane: the library's exports as commands, for people and scripts. Exit
// status 0 for success, 1 for a failure (its result code, sentence and what
// it concerned on stderr), 2 for a mistake on the command line.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <iostream>
#include <map>
#include <thread>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/docs.h"
#include "cli/fleet_runner.h"
#include "cli/link.h"
#include "cli/number_check.h"
#include "cli/refusal.h"
#include "cli/selection.h"
#ifdef HEXLANE_WITH_SERVE
#include "cli/serve/client.h"
#endif
#include "cli/time_limits.h"
#include "cli/trace.h"
#include "cli/usage.h"
#include "cli/wait_notice.h"
#include "hexlane/hexlane.h"

namespace {

using namespace hxcli;

constexpr const char* kSimulatedLine = "(built-in simulated terminal; use --wifi/--com/--usb for a real one)";

// For mistakes on the command line: one sentence, a pointer to the command's help and exit status
// 2. With an empty command the pointer is just 'hexlane help'.
int UsageFailure(const std::string& message, const std::string& command) {
  std::cerr << "hexlane: " << message << "\nSee 'hexlane help" << (command.empty() ? "" : " " + command) << "'.\n";
  return 2;
}

// Runs the command on a thread of its own so that --timeout can end the wait
// for an answer; the library's own time-outs still apply inside. The thread
// fills a report of its own, which is copied out only when it has finished.
struct Outcome {
  int32_t result = 0;
  bool timedOut = false;   // --max-time ran out
  bool abandoned = false;  // ... and the command had to be left running
  // An exception from the command, carried to the calling thread so that Main can rethrow it
  // there.
  std::exception_ptr error;
  Report report;
};

// Polls every 20 ms until the command ends or maxSeconds has passed; 0 sets no bound. There are
// three ways out: the finished outcome, a transfer that was cancelled and ended within its grace
// time, or an abandoned command whose thread goes on running.
Outcome RunBounded(const Runner& run, Context ctx, double maxSeconds, const std::string& where, bool notice) {
  struct Shared {
    Outcome outcome;
    std::promise<void> done;
  };
  // Owned jointly with the worker, because a detached worker still writes its result and report
  // here after this function has returned.
  auto shared = std::make_shared<Shared>();
  std::future<void> done = shared->done.get_future();
  // Must be set before the lambda copies ctx, or the worker would fill some other report.
  ctx.report = &shared->outcome.report;
  std::thread worker([shared, run, ctx]() mutable {
    try {
      shared->outcome.result = run(ctx);
    } catch (...) {
      shared->outcome.error = std::current_exception();
    }
    // Comes last, after the result or the error is stored. The waiting side reads the outcome only
    // once the future is ready, so no further lock is needed.
    shared->done.set_value();
  });
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<WaitNotice> wait;
  if (notice) wait = std::make_unique<WaitNotice>(where);
  for (;;) {
    if (done.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) {
      worker.join();
      // The worker has been joined, so nothing else touches the outcome and it can be moved out.
      return std::move(shared->outcome);
    }
    if (wait) wait->Poll();
    if (maxSeconds > 0 && std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(maxSeconds)) {
      // A transfer is cancelled, so that the terminal drops what it holds of
      // the file; it gets a moment to end.
      if (CancelOpenTransfers() > 0 && done.wait_for(std::chrono::seconds(3)) == std::future_status::ready) {
        worker.join();
        Outcome o = std::move(shared->outcome);
        o.timedOut = true;
        return o;
      }
      // The command still waits in the library; the process ends without it.
      worker.detach();
      // A fresh outcome, since the shared one may still be written by the worker at this moment.
      Outcome o;
      o.result = HX_ERR_TIMEOUT;
      o.timedOut = true;
      o.abandoned = true;
      return o;
    }
  }
}

// Declares the options, handles the words that need no full parse, then picks one of three routes:
// through a running server, as a fleet over several terminals, or as one bounded command. Mistakes
// on the command line return 2 and failures 1.
int Main(int argc, char** argv) {
  CLI::App app{
      "hexlane: manage handheld data terminals.\n"
      "Without a link option (or HEXLANE_LINK) the commands run against a built-in terminal simulator.",
      "hexlane"};
  app.require_subcommand(1);
  // Lets a command pass options it does not know up to the main parser, so --json works after the
  // command word as well as before it.
  app.fallthrough();
  const int32_t lib = HXX_Version();
  app.set_version_flag("--version",
                       "hexlane " + VersionText(HEXLANE_VERSION_NUMBER) + " (libhexlane " + VersionText(lib) + ")");
  LinkOptions o;
  bool json = false;
  app.add_option("--wifi", o.wifi, "listen for WiFi terminals on PORT[@ADDRESS] (see --terminal)")
      ->type_name("PORT[@ADDRESS]");
  bool all = false;
  int32_t jobs = 8;
  app.add_option("-t,--terminal", o.terminal,
                 "the terminal to act on: its WiFi address, handle (0x9003) or serial number; several, comma-separated "
                 "(default: HEXLANE_TERMINAL)")
      ->type_name("SELECTOR");
  app.add_flag("--all", all, "act on every connected terminal");
  app.add_option("--jobs", jobs, "with several terminals: how many are served at once (default 8)")
      ->type_name("N")
      ->check(WholeNumber(1, 2000));
  app.add_option("--timeout,--wait", o.timeoutSeconds,
                 "seconds to wait for each answer of a terminal (default 17, 25 on a serial line) and for a WiFi "
                 "terminal to connect (default 30); a transfer that keeps moving is never cut")
      ->type_name("SECONDS");
  app.add_option("--max-time", o.maxSeconds, "seconds the whole command may take")->type_name("SECONDS");
  app.add_option("--com", o.com, "use serial port N (HEXLANE_COM<N> or /dev/ttyS<N-1>)")
      ->type_name("N")
      ->check(WholeNumber(1, 256));
  app.add_option("--baud", o.baud, "serial: baud rate (default 115200)")->check(WholeNumber(1));
  app.add_option("--data-bits", o.dataBits, "serial: data bits, 7 or 8 (default 8)")->check(WholeNumber(7, 8));
  app.add_option("--parity", o.parity, "serial: parity 0 none, 1 odd, 2 even (default 0)")->check(WholeNumber(0, 2));
  app.add_option("--stop-bits", o.stopBits, "serial: stop bits, 1 or 2 (default 1)")->check(WholeNumber(1, 2));
  app.add_option("--flow", o.flow, "serial: flow control 0 none, 1 RTS/CTS (default 0)")->check(WholeNumber(0, 1));
  app.add_option("--usb", o.usb, "use USB terminal INDEX (see hexlane usb)")->type_name("INDEX")->check(WholeNumber(0));
  app.add_option("--sim-root", o.simRoot, "storage folder of the built-in simulator (default: a temporary folder)")
      ->type_name("DIR");
  app.add_flag("--json", json, "print one JSON object for scripts");
  bool trace = false;
  app.add_flag("--trace", trace, "print every packet sent, received and dropped on stderr");
#ifdef HEXLANE_WITH_SERVE
  std::string server;
  app.add_option("--server", server,
                 "run terminal commands through the hexlane serve at URL (default: HEXLANE_SERVER, else one at " +
                     std::string(kDefaultServer) + " when no link option is given; none: never)")
      ->type_name("URL");
#endif
  app.footer(
      std::string(
          "Default link: HEXLANE_LINK=wifi:PORT[@ADDRESS], com:N or usb:INDEX; default terminal: HEXLANE_TERMINAL.\n")
#ifdef HEXLANE_WITH_SERVE
      +
      "While 'hexlane serve' runs (--server URL, HEXLANE_SERVER, or at 127.0.0.1:7420 when no link option is\n"
      "given), terminal commands run through it; HEXLANE_TOKEN or the state folder's token when it needs one.\n"
#endif
      + "Exit status: 0 success, 1 failure, 2 usage error. 'hexlane help COMMAND' shows a command's options.");

  // The runners map below keeps pointers into this list, so the list has to outlive it and must
  // not change once the map is being filled.
  const CommandList commands = AllCommands();
  std::map<CLI::App*, std::pair<const CommandDef*, Runner>> runners;
  for (const CommandDef& def : commands) {
    CLI::App* sub = app.add_subcommand(def.name, def.help);
    // CLI11 leaves a subcommand with an empty group name out of the help, yet still accepts it.
    if (def.hidden) sub->group("");
    sub->footer(CommandFooter(def));
    // setup adds the command's own options to sub and returns the function to run later, so it has
    // to be called before parsing.
    runners[sub] = {&def, def.setup(*sub)};
  }
  app.add_subcommand("help", "show the help of a command: hexlane help COMMAND");
  app.add_subcommand("completion", "print the bash or zsh completion script: hexlane completion bash")
      ->add_option("shell", "bash or zsh");
  // The build writes the installed man pages with it.
  app.add_subcommand("man-pages", "write the man pages into FOLDER")->group("");

  // The command word decides what a mistake looks like, so it is found first.
  const CommandWord word = FindCommandWord(app, argc, argv);
  if (word.index > 0 && word.name == "help") return ShowHelp(app, argc, argv, word.index + 1);
  if (word.index > 0 && word.name == "completion") return ShowCompletion(app, argc, argv, word.index + 1);
  if (word.index > 0 && word.name == "man-pages" && word.index + 1 < argc)
    return WriteManPages(app, VersionText(HEXLANE_VERSION_NUMBER), argv[word.index + 1]);
  // With a filter, get_subcommands searches all registered commands, not just the parsed ones. An
  // empty result means that the word names no command, which is answered here before the parser
  // makes its own error of it.
  if (word.index > 0 && app.get_subcommands([&word](CLI::App* s) { return s->check_name(word.name); }).empty())
    return UnknownCommand(app, word.name);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version as exceptions too. app.exit prints the text and returns 0
    // for those; every other code is folded into 2.
    return app.exit(e) == 0 ? 0 : 2;
  }
  // Without a filter this returns the commands that were parsed, and require_subcommand(1) has
  // made sure that there is one.
  CLI::App* chosen = app.get_subcommands().front();
  const auto& [def, run] = runners.at(chosen);
#ifdef HEXLANE_WITH_SERVE
  // A running server holds the links: terminal commands go through it.
  if (def->needs == Needs::kTerminal || def->needs == Needs::kListener) {
    const char* linkEnv = std::getenv("HEXLANE_LINK");
    // --sim-root, --trace and a non-empty HEXLANE_LINK count as a link choice too, not only the
    // three link options.
    const bool linkGiven =
        !o.wifi.empty() || o.com > 0 || o.usb >= 0 || !o.simRoot.empty() || (linkEnv && *linkEnv) || trace;
    const std::string url = ChooseServer(server, linkGiven);
    // An empty URL means that the command runs in this process, along the path below.
    if (!url.empty()) {
      ServerRun through;
      through.url = url;
      through.def = def;
      through.sub = chosen;
      through.json = json;
      through.jobs = jobs;
      try {
        if (def->needs == Needs::kTerminal) through.selection = ParseSelection(o.terminal, all);
      } catch (const UsageError& e) {
        return UsageFailure(e.what(), def->name);
      }
      return RunThroughServer(through);
    }
  }
#endif
  try {
    ResolveLink(&o, def->needs);
  } catch (const UsageError& e) {
    return UsageFailure(e.what(), def->name);
  }

  Selection selection;
  try {
    // Checked before any link is opened, so that a mistake costs no waiting for a terminal.
    if (o.maxSeconds < 0) throw UsageError("--max-time takes a number of seconds");
    if (def->needs == Needs::kTerminal) selection = ParseSelection(o.terminal, all);
    if (selection.Many() && def->name == "trans" && chosen->got_subcommand("recv"))
      throw UsageError("trans recv takes one terminal");
  } catch (const UsageError& e) {
    return UsageFailure(e.what(), def->name);
  }
  ApplyAnswerWait(o);

  Report report;
  int32_t r = 0;
  bool timedOut = false, abandoned = false;
  // Started before the session opens, so that packets exchanged while connecting can be shown as
  // well.
  if (trace) StartPacketTrace();
  // Lives until Main returns, and its destructor then closes the ports on each ordinary return.
  // The commands reach it through a pointer in their context.
  LinkSession session;
  r = session.Open(o, def->needs, &report.detail);
  const bool waitsOnTerminal = def->needs == Needs::kTerminal || def->needs == Needs::kListener;
  std::vector<TerminalRef> chosenTerminals;
  if (r == 0 && def->needs == Needs::kTerminal) {
    // Open returns for kTerminal as soon as the listener is up, so over WiFi the wait for
    // terminals happens here, bounded by the connect time the session recorded.
    std::vector<TerminalRef> present = PresentTerminals(session, selection, session.connectSeconds());
    if (present.empty()) {
      r = HX_ERR_TIMEOUT;
      report.detail = session.NoTerminalDetail();
    } else {
      // Serial numbers have to be read from the terminals, so this is done only for a selection
      // that names some, and it must come before Choose compares them.
      if (selection.NeedsSerials()) ReadInformation(&present, jobs, nullptr);
      std::string refusal;
      chosenTerminals = Choose(present, selection, &refusal);
      // Terminals are present but the selection does not fit them. That counts as a usage mistake,
      // with status 2, unlike the time-out above, where none was present.
      if (chosenTerminals.empty()) {
        std::cerr << "hexlane: " << refusal << "\n";
        return 2;
      }
    }
  }
  // Several terminals leave Main here: RunFleet returns the exit status, and the report and JSON
  // code below serves single runs only.
  if (r == 0 && selection.Many()) {
    FleetOptions f;
    f.command = def->name;
    f.jobs = jobs;
    f.json = json;
    f.live = !json && ErrorIsTerminal();
    // Every command but fw is marked as one that may be cancelled.
    f.cancellable = def->name != "fw";
    f.simulated = session.builtIn();
    f.link = o;
    // endl flushes, so the line is out before the fleet's own output begins.
    if (!json && session.builtIn()) std::cout << kSimulatedLine << std::endl;
    return RunFleet(run, chosenTerminals, f, &session);
  }
  // Said before the command runs, so that it stands above a live progress
  // line or the lines a waiting command prints as they come.
  bool marked = false;
  if (r == 0 && !json && session.builtIn()) {
    std::cout << kSimulatedLine << std::endl;
    marked = true;
  } else if (r == 0 && !json && !chosenTerminals.empty()) {
    std::cout << "terminal " << chosenTerminals.front().Describe() << std::endl;
  }
  if (r == 0) {
    Context ctx;
    // WiFi commands take the handle of the chosen terminal, because the session sets no link of
    // its own for them. Commands that choose no terminal use the session's link, which may be 0.
    ctx.link = chosenTerminals.empty() ? session.link() : chosenTerminals.front().handle;
    ctx.terminal = chosenTerminals.empty() ? nullptr : &chosenTerminals.front();
    ctx.session = &session;
    ctx.json = json;
    // --max-time bounds only commands that wait on terminals; the others get 0, which means no
    // bound. The waiting notice is left out for the built-in simulator and for commands marked as
    // streaming.
    Outcome out = RunBounded(run, ctx, waitsOnTerminal ? o.maxSeconds : 0, session.where(),
                             waitsOnTerminal && !session.builtIn() && !def->streams);
    if (out.error) {
      try {
        // A UsageError found while the command ran still gives status 2. Any other exception
        // passes through to main, which prints it and returns 1.
        std::rethrow_exception(out.error);
      } catch (const UsageError& e) {
        return UsageFailure(e.what(), def->name);
      }
    }
    r = out.result;
    timedOut = out.timedOut;
    abandoned = out.abandoned;
    report = std::move(out.report);
    const std::string on = ctx.terminal ? ctx.terminal->Name() : session.where();
    if (timedOut) {
      // Replaces whatever result a cancelled transfer ended with, so that running out of
      // --max-time is reported the same way whether or not the command could be stopped.
      r = HX_ERR_TIMEOUT;
      report.detail = MaxTimeSentence(on, def->name, o.maxSeconds);
    } else if (r == HX_ERR_TIMEOUT && report.detail.empty() && ctx.terminal) {
      report.detail = NoAnswerSentence(*ctx.terminal, def->name);
    }
    // A refusal gets a fuller detail that quotes the command as typed. words begins at the command
    // word, so options placed before it are not repeated.
    if (IsRefusal(r) && !timedOut && word.index > 0) {
      const std::vector<std::string> words(argv + word.index, argv + argc);
      report.detail =
          RefusalDetail(r, ShellLine(words), report.detail,
                        session.builtIn() || (def->needs == Needs::kTerminal && TerminalIsSimulated(ctx.link)));
    }
  }
  if (json) {
    Json out = Json::object();
    out["schema"] = kJsonSchema;
    out["ok"] = r == 0;
    out["simulated"] = session.builtIn();
    if (!chosenTerminals.empty()) out["terminal"] = chosenTerminals.front().ToJson();
    // A failure of the tool itself has no library code, so its detail becomes the message. Library
    // results carry the code, the library's sentence and, if there is one, the detail as a
    // separate field.
    if (r == kToolFailure) {
      out["message"] = HostText(report.detail);
    } else if (r) {
      char text[256] = {};
      HXX_ResultText(r, text, sizeof text);
      out["code"] = r;
      out["message"] = text;
      if (!report.detail.empty()) out["detail"] = HostText(report.detail);
    }
    // Merged last: a key in the command's own report replaces one of the same name set above.
    out.update(report.json);
    // An indent of -1 keeps the object on one line. The replace handler puts U+FFFD in place of
    // invalid UTF-8, where the default handler would throw and no JSON would be printed.
    std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  } else {
    if (session.builtIn() && !marked) std::cout << kSimulatedLine << "\n";
    for (const std::string& line : report.lines) std::cout << line << "\n";
    // A time-out says itself which wait ran out, on which terminal.
    if (r == HX_ERR_TIMEOUT && !report.detail.empty() && report.detail.rfind("no terminal connected", 0) != 0)
      std::cerr << "error " << r << ": " << report.detail << "\n";
    else if (r)
      std::cerr << ErrorLine(r, report.detail) << "\n";
  }
  // The detached worker may still use session and chosenTerminals through its context, so
  // returning from here would destroy them under it. _Exit ends the process without destructors or
  // stream flushing, which is why the output is flushed and the temporary folder removed by hand
  // first.
  if (abandoned) {
    std::cout.flush();
    std::cerr.flush();
    session.RemoveTemporaryFolder();
    std::_Exit(1);
  }
  return r ? 1 : 0;
}

}  // namespace

// Last stop for exceptions, including those rethrown from a command's thread. bad_alloc derives
// from std::exception, so it has to be caught first to get its own message.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << "hexlane: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "hexlane: " << e.what() << "\n";
  }
  return 1;
}
