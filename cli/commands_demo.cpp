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

// args is only what gets printed and run is what happens; nothing ties them together. Change both
// at once, or the demo shows a command it didn't run.
struct Step {
  std::vector<std::string> args;  // as typed after "hexlane"; empty for a note
  // Gets a copy of the demo's context with a report of its own.
  std::function<int32_t(Context&)> run;
  // Reverses the judgement of the result: such a step counts as wrong when it succeeds.
  bool expectFailure = false;
  std::string note = {};  // what happens outside the tool, for a step without args
};

// Runs the steps in order and keeps going after a failure, so the report covers them all. The
// returned code is that of the first step whose outcome was not the expected one, or 0.
int32_t RunDemo(Context& c) {
  // The local files live in a folder beside the simulator's storage.
  const std::filesystem::path local = c.session->simRoot() / "host";
  // Each path is built once and used for both the printed command and the call, which keeps the
  // two the same.
  const std::string hello = (local / "hello.txt").string(), csv = (local / "stock.csv").string(),
                    fixed = (local / "stock.txt").string(), scrambled = (local / "stock.enc").string(),
                    back = (local / "stock-back.txt").string(), image = (local / "firmware.bin").string();
  // The order matters, as steps use what earlier ones left. The first rmdir of /DEMO is expected
  // to fail because GREETING.TXT is still inside; after the rm the same command is expected to
  // work. Likewise convert, encrypt, push-scrambled and pull each use the result of the step
  // before.
  const std::vector<Step> steps = {
      {{"protocol-version"}, RunVersion},
      {{"info"}, RunInfo},
      {{"df", "0"}, [](Context& x) { return RunDiskSize(x, 0); }},
      {{"mkdir", "\\DEMO"}, [](Context& x) { return RunMakeFolder(x, "\\DEMO"); }},
      {{},
       [local, hello](Context& x) {
         // The folder comes first because opening an output stream doesn't create folders.
         std::filesystem::create_directories(local);
         // The stream is a temporary that closes at the end of this statement, so the text is on
         // disk before the push step reads it. Binary mode keeps the line ends as written.
         std::ofstream(hello, std::ios::binary) << "Hello from this computer.\r\n";
         x.report->Line("wrote " + ShellQuote(hello));
         return 0;
       },
       false,
       "a file " + ShellQuote(hello) + " is written on this computer"},
      {{"push", hello, "\\DEMO\\HELLO.TXT", "--verify"},
       [hello](Context& x) { return RunPush(x, hello, "\\DEMO\\HELLO.TXT", 0, true, false); }},
      {{"ls", "\\DEMO"}, [](Context& x) { return RunList(x, "\\DEMO"); }},
      {{"mv", "\\DEMO\\HELLO.TXT", "GREETING.TXT"},
       [](Context& x) { return RunRename(x, "\\DEMO\\HELLO.TXT", "GREETING.TXT"); }},
      {{"ls", "PDT"}, [](Context& x) { return RunList(x, "PDT"); }},
      {{"rmdir", "/DEMO"}, [](Context& x) { return RunRemoveFolder(x, "/DEMO"); }, true},
      {{"rm", "\\DEMO\\GREETING.TXT"}, [](Context& x) { return RunRemoveFile(x, "\\DEMO\\GREETING.TXT"); }},
      {{"rmdir", "/DEMO"}, [](Context& x) { return RunRemoveFolder(x, "/DEMO"); }},
      {{"mkdir", "..\\OUTSIDE"}, [](Context& x) { return RunMakeFolder(x, "..\\OUTSIDE"); }, true},
      {{"mv", "\\X", "LONGNAME1.TXT"}, [](Context& x) { return RunRename(x, "\\X", "LONGNAME1.TXT"); }, true},
      {{"settime", "now"}, [](Context& x) { return RunSetTime(x, "now"); }},
      {{"agent-id", "AGENT01", "AGENT02"}, [](Context& x) { return RunAgentId(x, "AGENT01", "AGENT02"); }},
      {{"service-id", "SERVICE1", "EXTRA"}, [](Context& x) { return RunSetServiceId(x, "SERVICE1", "EXTRA"); }},
      {{"service-id"}, RunGetServiceId},
      {{"mkdir", "1:\\LOGS"}, [](Context& x) { return RunMakeFolder(x, "1:\\LOGS"); }},
      {{"format", "1"}, [](Context& x) { return RunFormat(x, 1); }},
      {{"ls", "1:\\"}, [](Context& x) { return RunList(x, "1:\\"); }},
      {{"devices"}, RunDevices},
      {{"msg", "JOB", "12", "Pick aisle 4", "two boxes"},
       [](Context& x) { return RunMessage(x, "JOB", "12", "Pick aisle 4", "two boxes"); }},
      {{"msg", "JOB12", "", "", ""}, [](Context& x) { return RunMessage(x, "JOB12", "", "", ""); }, true},
      {{"scan", "4006381333931"}, [](Context& x) { return RunScan(x, "4006381333931"); }},
      {{"trans", "send", "161", "order 4711"}, [](Context& x) { return RunTransSend(x, 161, "order 4711"); }},
      {{"trans", "recv", "161"}, [](Context& x) { return RunTransRecv(x, 161); }},
      {{"trans", "send", "170", "x"}, [](Context& x) { return RunTransSend(x, 170, "x"); }, true},
      {{"inbox", "--count", "2"}, [](Context& x) { return RunInbox(x, 2); }},
      {{},
       [local, csv](Context& x) {
         // Does no harm when the folder is already there from the first file step.
         std::filesystem::create_directories(local);
         // Three fields split by semicolons, matching the --fields 3 and the three widths of the
         // convert step.
         std::ofstream(csv, std::ios::binary) << "A100;Bolts;250\r\nB200;Nuts;1200\r\n";
         x.report->Line("wrote " + ShellQuote(csv));
         return 0;
       },
       false,
       "a data file " + ShellQuote(csv) + " is written on this computer"},
      {{"convert", csv, fixed, "--from-sep", ";", "--fields", "3", "--to-widths", "6,8,6"},
       [csv, fixed](Context& x) {
         // RunConvert takes the widths by pointer, with null for "none", so the string needs a
         // name and must live through the call.
         const std::string widths = "6,8,6";
         return RunConvert(x, csv, fixed, ";", nullptr, 3, "", &widths);
       }},
      {{"encrypt", fixed, scrambled}, [fixed, scrambled](Context& x) { return RunEncrypt(x, fixed, scrambled); }},
      {{"push-scrambled", scrambled, "STOCK.DAT"},
       [scrambled](Context& x) { return RunPushScrambled(x, scrambled, "STOCK.DAT", 0, false); }},
      {{"pull", "STOCK.DAT", back}, [back](Context& x) { return RunPull(x, "STOCK.DAT", back, false); }},
      {{"push-batch", csv, fixed, "--to", "1:\\"},
       [csv, fixed](Context& x) {
         return RunPushBatch(x, {csv, fixed}, "1:\\", false);
       }},
      {{},
       [image](Context& x) {
         // Relies on the folder made by the earlier file steps. The stream closes when the lambda
         // returns, before the fw step opens the image.
         std::ofstream f(image, std::ios::binary);
         // Keeps the low byte of i * 7, so the bytes run 0, 7, 14 and on; i = 37 gives 259, stored
         // as 3. The same content results on each run.
         for (int i = 0; i < 5000; ++i) f.put(static_cast<char>(i * 7));
         x.report->Line("wrote " + ShellQuote(image));
         return 0;
       },
       false,
       "a firmware image " + ShellQuote(image) + " is written on this computer"},
      {{"fw", image}, [image](Context& x) { return RunFirmware(x, image, false); }},
  };
  Json out = Json::array();
  // Stays 0 until a step surprises, and then keeps that first code.
  int32_t result = 0;
  for (const Step& s : steps) {
    // A fresh report per step keeps one step's detail and JSON members out of the next.
    Report report;
    // The copy shares the link and the session with the demo; only the report pointer is replaced.
    Context step = c;
    step.report = &report;
    const int32_t r = s.run(step);
    const std::string command = s.args.empty() ? "" : ShellLine(s.args);
    c.report->Line(s.args.empty() ? "# " + s.note : "$ hexlane " + command);
    for (const std::string& l : report.lines) c.report->Line("  " + l);
    // The failure is shown either way, and the suffix tells readers which ones belong to the
    // demonstration.
    if (r) c.report->Line("  " + ErrorLine(r, report.detail) + (s.expectFailure ? "  (as expected)" : ""));
    Json j = Json::object();
    j["command"] = s.args.empty() ? s.note : command;
    j["result"] = r;
    // True when the outcome matched the plan, so an intended failure has a nonzero "result" and a
    // true "expected".
    j["expected"] = s.expectFailure ? r != 0 : r == 0;
    // Merged last, so a step's member named like one of the three above would replace it.
    j.update(report.json);
    out.push_back(j);
    // A step that should have failed but returned 0 has no code to pass on, so HX_ERR_NO_DATA
    // stands in to make the demo's result nonzero.
    if (!result && (r != 0) != s.expectFailure) result = r ? r : HX_ERR_NO_DATA;
  }
  c.report->json["steps"] = out;
  return result;
}

}  // namespace

// The demo takes no arguments, so setup ignores its parser and returns the function directly.
void AddDemoCommand(CommandList* list) {
  list->push_back({"demo", "walk through every command against the built-in simulator", Needs::kBuiltInSim,
                   [](CLI::App&) -> Runner { return RunDemo; }, "hexlane demo"});
}

}  // namespace hxcli
