// hexlane: the library's exports as commands, for people and scripts. Every
// failure prints its result code with its sentence and exits with status 1;
// usage errors exit with status 2.
#include <CLI/CLI.hpp>
#include <iostream>
#include <map>

#include "cli/cli.h"
#include "cli/link.h"
#include "hexlane/hexlane.h"
#include "sim/storage.h"

int main(int argc, char** argv) {
  using namespace hxcli;
  CLI::App app{"hexlane: manage handheld data terminals.\n"
               "Without a link option the commands run against a built-in terminal simulator."};
  app.require_subcommand(1);
  app.fallthrough();
  LinkOptions o;
  bool json = false;
  app.add_option("--wifi", o.wifi, "listen for WiFi terminals on PORT[@ADDRESS] and use the first that connects");
  app.add_option("--terminal", o.terminal, "with --wifi: use the terminal connected from this address");
  app.add_option("--wait", o.waitSeconds, "with --wifi: seconds to wait for a terminal (default 30)");
  app.add_option("--com", o.com, "use serial port N")->check(CLI::Range(1, 256));
  app.add_option("--baud", o.baud, "serial: baud rate (default 115200)");
  app.add_option("--data-bits", o.dataBits, "serial: data bits, 7 or 8 (default 8)");
  app.add_option("--parity", o.parity, "serial: parity 0 none, 1 odd, 2 even (default 0)");
  app.add_option("--stop-bits", o.stopBits, "serial: stop bits, 1 or 2 (default 1)");
  app.add_option("--flow", o.flow, "serial: flow control 0 none, 1 RTS/CTS (default 0)");
  app.add_option("--usb", o.usb, "use USB terminal INDEX (see hexlane usb)");
  app.add_option("--sim-root", o.simRoot, "storage folder of the built-in simulator (default: a temporary folder)");
  app.add_flag("--json", json, "print JSON for scripts");

  const CommandList commands = AllCommands();
  std::map<CLI::App*, std::pair<const CommandDef*, Runner>> runners;
  for (const CommandDef& def : commands) {
    CLI::App* sub = app.add_subcommand(def.name, def.help);
    runners[sub] = {&def, def.setup(*sub)};
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  CLI::App* chosen = app.get_subcommands().front();
  const auto& [def, run] = runners.at(chosen);

  Report report;
  std::string note, detail;
  int32_t r = 0;
  {
    LinkSession session;
    r = session.Open(o, def->needs, &note, &detail);
    if (!note.empty()) std::cerr << note << "\n";
    if (r == 0) {
      Context ctx;
      ctx.link = session.link();
      ctx.report = &report;
      ctx.session = &session;
      r = run(ctx);
      // The built-in simulator's status bytes have known meanings.
      const char* meaning = r > 2600 && r < 2700 && session.builtIn() ? hxsim::StatusText(static_cast<uint8_t>(r - 2600)) : nullptr;
      if (meaning && detail.empty()) detail = std::string("simulator: ") + meaning;
    }
  }
  if (json) {
    Json out = Json::Object();
    out.Set("ok", r == 0);
    if (r) {
      char text[256] = {};
      HXX_ResultText(r, text, sizeof text);
      out.Set("code", r).Set("message", std::string(text));
      if (!detail.empty()) out.Set("detail", detail);
    }
    for (size_t i = 0; i < report.json.Keys().size(); ++i) out.Set(report.json.Keys()[i], report.json.Values()[i]);
    std::cout << out.Dump() << "\n";
  } else {
    for (const std::string& line : report.lines) std::cout << line << "\n";
    if (r) std::cerr << "error " << ResultMessage(r) << (detail.empty() ? "" : " (" + detail + ")") << "\n";
  }
  return r ? 1 : 0;
}
