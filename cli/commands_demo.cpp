// hexlane demo: every capability the tool has, run against the built-in
// simulator, each step shown as the command a user would type.
#include <filesystem>
#include <fstream>
#include <functional>

#include "cli/cli.h"
#include "cli/link.h"
#include "hexlane/hexlane.h"

namespace hxcli {

namespace {

struct Step {
  std::string command;  // as typed after "hexlane"
  std::function<int32_t(Context&)> run;
  bool expectFailure = false;
};

int32_t RunDemo(Context& c) {
  // File transfers are not part of the tool yet, so the sample file is placed
  // straight into the simulator's storage.
  const std::filesystem::path disk0 = c.session->simRoot() / "0";
  // The local file tools work on a folder beside the simulator's storage.
  const std::filesystem::path local = c.session->simRoot() / "host";
  const std::string csv = (local / "stock.csv").string(), fixed = (local / "stock.txt").string(),
                    scrambled = (local / "stock.enc").string();
  const std::vector<Step> steps = {
      {"version", RunVersion},
      {"info", RunInfo},
      {"df 0", [](Context& x) { return RunDiskSize(x, 0); }},
      {"mkdir \\DEMO", [](Context& x) { return RunMakeFolder(x, "\\DEMO"); }},
      {"(a file HELLO.TXT appears in \\DEMO)",
       [disk0](Context& x) {
         std::ofstream(disk0 / "DEMO" / "HELLO.TXT") << "Hello from the simulated terminal.\r\n";
         x.report->Line("placed " + (disk0 / "DEMO" / "HELLO.TXT").string());
         return 0;
       }},
      {"ls \\DEMO", [](Context& x) { return RunList(x, "\\DEMO"); }},
      {"mv \\DEMO\\HELLO.TXT GREETING.TXT", [](Context& x) { return RunRename(x, "\\DEMO\\HELLO.TXT", "GREETING.TXT"); }},
      {"ls PDT", [](Context& x) { return RunList(x, "PDT"); }},
      {"rmdir \\DEMO", [](Context& x) { return RunRemoveFolder(x, "\\DEMO"); }, true},
      {"rm \\DEMO\\GREETING.TXT", [](Context& x) { return RunRemoveFile(x, "\\DEMO\\GREETING.TXT"); }},
      {"rmdir \\DEMO", [](Context& x) { return RunRemoveFolder(x, "\\DEMO"); }},
      {"mkdir ..\\OUTSIDE", [](Context& x) { return RunMakeFolder(x, "..\\OUTSIDE"); }, true},
      {"mv \\X LONGNAME1.TXT", [](Context& x) { return RunRename(x, "\\X", "LONGNAME1.TXT"); }, true},
      {"settime now", [](Context& x) { return RunSetTime(x, "now"); }},
      {"agent-id AGENT01 AGENT02", [](Context& x) { return RunAgentId(x, "AGENT01", "AGENT02"); }},
      {"service-id SERVICE1 EXTRA", [](Context& x) { return RunSetServiceId(x, "SERVICE1", "EXTRA"); }},
      {"service-id", RunGetServiceId},
      {"mkdir 1:\\LOGS", [](Context& x) { return RunMakeFolder(x, "1:\\LOGS"); }},
      {"format 1", [](Context& x) { return RunFormat(x, 1); }},
      {"ls 1:\\", [](Context& x) { return RunList(x, "1:\\"); }},
      {"devices", RunDevices},
      {"(a data file " + csv + " is written on this computer)",
       [local, csv](Context& x) {
         std::filesystem::create_directories(local);
         std::ofstream(csv, std::ios::binary) << "A100;Bolts;250\r\nB200;Nuts;1200\r\n";
         x.report->Line("wrote " + csv);
         return 0;
       }},
      {"convert " + csv + " " + fixed + " --from-sep ';' --fields 3 --to-widths 6,8,6",
       [csv, fixed](Context& x) {
         const int32_t r = HX_ConvertFile(csv.c_str(), fixed.c_str(), ';', nullptr, 3, 0, "6,8,6");
         if (!r) x.report->Line("converted into " + fixed);
         return r;
       }},
      {"encrypt " + fixed + " " + scrambled, [fixed, scrambled](Context& x) { return RunEncrypt(x, fixed, scrambled); }},
  };
  Json out = Json::Array();
  int32_t result = 0;
  for (const Step& s : steps) {
    Report report;
    Context step = c;
    step.report = &report;
    const int32_t r = s.run(step);
    c.report->Line(s.command[0] == '(' ? "# " + s.command.substr(1, s.command.size() - 2) : "$ hexlane " + s.command);
    for (const std::string& l : report.lines) c.report->Line("  " + l);
    if (r) c.report->Line("  error " + ResultMessage(r) + (s.expectFailure ? "  (as expected)" : ""));
    report.json.Set("command", s.command).Set("result", r).Set("expected", s.expectFailure ? r != 0 : r == 0);
    out.Push(report.json);
    if (!result && (r != 0) != s.expectFailure) result = r ? r : HX_ERR_NO_DATA;
  }
  c.report->json.Set("steps", out);
  return result;
}

}  // namespace

void AddDemoCommand(CommandList* list) {
  list->push_back({"demo", "walk through every command against the built-in simulator", Needs::kBuiltInSim,
                   [](CLI::App&) -> Runner { return RunDemo; }});
}

}  // namespace hxcli
