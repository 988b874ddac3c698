// The tool with several WiFi terminals connected (hexlane-sim --serve
// --count N): choosing one, refusing to guess, running on many at once, and
// the time limits --timeout and --max-time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/program.h"
#include "tests/sim/sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using clitest::Content;
using clitest::Has;
using clitest::Program;
using clitest::WriteBytes;

// Runs the command line tool as a separate program against simulated terminals and checks its exit
// status, its output and the files on both sides. The fixture gives each test a temporary folder
// and a port of its own; StartSims leaves simulators running that connect to that port, and Tool
// runs the program once to its end. The simulators outlive a single run, so one test can send
// several commands to the same terminals and look at their storage folders afterwards.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Holds what one test shares between its programs. Members are destroyed in reverse order, so the
// simulator objects in sims_ go before the folder that holds their storage and output.
class CliFleet : public ::testing::Test {
 protected:
  // Terminals 127.0.0.FIRST onwards (serial numbers SIM0000001 onwards, one
  // storage folder termN each with count > 1), connecting to the test's port.
  void StartSims(int count, int first, std::vector<std::string> extra = {}) {
    // The number of groups started so far names the group: the first has its output in sim0 and
    // its storage in sim0-root, the second in sim1 and sim1-root.
    const std::string name = "sim" + std::to_string(sims_.size());
    std::vector<std::string> args = {
        HEXLANE_SIM_PATH, "--connect", "127.0.0.1:" + port_,  "--from", "127.0.0." + std::to_string(first),
        "--serve",        "--count",   std::to_string(count), "--root", Path(name + "-root").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    sims_.push_back(std::make_unique<Program>(args, Path(name)));
  }
  ToolRun Tool(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    const std::vector<std::string> link = {HEXLANE_CLI_PATH, "--wifi", port_ + "@127.0.0.1"};
    // The link options go in front of the caller's arguments, so each test writes only the command
    // and its own options.
    args.insert(args.begin(), link.begin(), link.end());
    Program p(args, Path("tool"), -1, env);
    ToolRun r;
    // Waits for the program to end before reading its output, so that the text is complete.
    r.status = p.Wait();
    r.out = p.Out();
    r.err = p.Err();
    return r;
  }
  fs::path Path(const std::string& name) const { return dir_.path() / name; }

  simtest::TempDir dir_;
  std::string port_ = std::to_string(simtest::FreePort());
  std::vector<std::unique_ptr<Program>> sims_;
};

// The JSON objects of the output, one a line, with the key's string value.
std::vector<std::string> Values(const std::string& out, const std::string& key) {
  std::vector<std::string> v;
  // Matches string values only and stops at the next quote; a key followed by a number or an
  // object gives nothing. The values come in the order of the output.
  const std::regex re("\"" + key + "\":\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
    v.push_back((*it)[1]);
  return v;
}

TEST_F(CliFleet, SelectionByAddressHandleSerialAndVariableAndTheRefusals) {
  StartSims(3, 3);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string out, err;  // parts of stdout and stderr
  };
  // The rows run in this order against the same three terminals. In the rows here, a refused
  // selection ends with status 2 and a command that ran ends with 0. The row that selects by
  // handle 0x9002 expects no address, as the terminals may connect in any order.
  const std::vector<Case> cases = {
      {{"mkdir", "/RUN1"},
       {},
       2,
       "",
       "hexlane: 3 terminals are connected (127.0.0.3, 127.0.0.4, 127.0.0.5); choose one with --terminal"},
      {{"--json", "-t", "127.0.0.4", "mkdir", "/RUN1"}, {}, 0, "\"terminal\":{\"link\":\"wifi\",\"handle\":", ""},
      {{"--json", "--terminal", "SIM0000003", "mkdir", "/RUN2"},
       {},
       0,
       "\"address\":\"127.0.0.5\",\"serial\":\"SIM0000003\"}",
       ""},
      {{"--json", "mkdir", "/RUN3"}, {"HEXLANE_TERMINAL=127.0.0.3"}, 0, "\"address\":\"127.0.0.3\"}", ""},
      {{"-t", "0x9002", "df", "0"}, {}, 0, " (wifi 0x9002)\n", ""},
      {{"-t", "127.0.0.4", "info"}, {}, 0, "terminal 127.0.0.4 (wifi 0x", ""},
      {{"--timeout", "2", "-t", "127.0.0.9", "info"},
       {},
       2,
       "",
       "hexlane: no terminal matches '127.0.0.9' (--terminal); connected: 127.0.0.3, 127.0.0.4, 127.0.0.5\n"},
      {{"-t", "SIM9", "info"},
       {},
       2,
       "",
       "connected: 127.0.0.3 (serial SIM0000001), 127.0.0.4 (serial SIM0000002), 127.0.0.5 (serial SIM0000003)"},
      {{"info"}, {"HEXLANE_TERMINAL=nobody"}, 2, "", "no terminal matches 'nobody' (HEXLANE_TERMINAL=nobody)"},
      {{"--all", "-t", "127.0.0.3", "info"}, {}, 2, "", "choose --all or --terminal, not both"},
      {{"-t", "127.0.0.3,", "info"}, {}, 2, "", "an empty terminal in '127.0.0.3,'"},
  };
  for (const Case& c : cases) {
    const ToolRun r = Tool(c.args, c.env);
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    for (const std::string& e : c.env) what += e;
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
    EXPECT_TRUE(Has(r.out, c.out)) << what << "\n" << r.out;
    EXPECT_TRUE(Has(r.err, c.err)) << what << "\n" << r.err;
  }
  // Each folder landed on the terminal chosen for it, and the refused
  // command on none.
  const fs::path root = Path("sim0-root");
  EXPECT_TRUE(fs::is_directory(root / "term2" / "0" / "RUN1"));
  EXPECT_TRUE(fs::is_directory(root / "term3" / "0" / "RUN2"));
  EXPECT_TRUE(fs::is_directory(root / "term1" / "0" / "RUN3"));
  // RUN1 was first asked for without a choice and then made on 127.0.0.4. Finding it under term1
  // or term3 would mean that the refused command had reached a terminal.
  EXPECT_FALSE(fs::exists(root / "term1" / "0" / "RUN1"));
  EXPECT_FALSE(fs::exists(root / "term3" / "0" / "RUN1"));
}

TEST_F(CliFleet, DevicesLongListsEachTerminalsInformation) {
  StartSims(3, 3);
  ToolRun r = Tool({"devices", "-l"});
  // The last digit of the handle is left open in the pattern, because it depends on which terminal
  // connected first, while address and serial number belong together.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\nwifi  0x900\d  127\.0\.0\.4 +HX-SIM 100 +SIM0000002 +FW 1\.00 +)"
                                                  R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\n)")))
      << r.out;
  r = Tool({"--json", "devices", "--long"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The serial numbers must come in address order, whatever the order of connecting.
  EXPECT_EQ(Values(r.out, "serial"), (std::vector<std::string>{"SIM0000001", "SIM0000002", "SIM0000003"})) << r.out;
  EXPECT_EQ(Values(r.out, "model").size(), 3u) << r.out;
  EXPECT_EQ(Values(r.out, "connectedSince").size(), 3u) << r.out;
  EXPECT_TRUE(Has(r.out, "\"refused\":{\"total\":0,\"noDescriptor\":0,")) << "keys without spaces\n" << r.out;
  // The short form reads nothing from the terminals.
  r = Tool({"--json", "devices"});
  EXPECT_TRUE(Values(r.out, "serial").empty()) << r.out;
  EXPECT_EQ(Values(r.out, "address"), (std::vector<std::string>{"127.0.0.3", "127.0.0.4", "127.0.0.5"})) << r.out;
}

TEST_F(CliFleet, DevicesLongListsATerminalThatDoesNotAnswerWithTheReason) {
  StartSims(1, 3);
  StartSims(1, 4, {"--silent", "17"});
  const ToolRun r = Tool({"--timeout", "1", "devices", "-l"});
  // A terminal without an answer does not fail the listing: its row carries the reason and the
  // status stays 0.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "SIM")) << "the one that answers\n" << r.out;
  EXPECT_TRUE(Has(r.out, "(the terminal 127.0.0.4 did not answer the information query within 1 s)\n")) << r.out;
}

TEST_F(CliFleet, AllWithOneTerminalRefusingFailsWithATableAndAnObjectPerTerminal) {
  StartSims(2, 3);
  StartSims(1, 5, {"--refuse", "4:5"});  // mkdir refused with status 5
  ToolRun r = Tool({"--all", "--jobs", "2", "mkdir", "/BATCH"});
  // One refusal is enough for status 1, even though the other two terminals did the work and keep
  // their new folders.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "127.0.0.3: created folder /BATCH\n")) << r.out;
  // The refusal status 5 given to the simulator comes back to the user as error 2605.
  EXPECT_TRUE(Has(r.out, "127.0.0.5: error 2605: ")) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\nTERMINAL +HANDLE +RESULT +SECONDS +OUTCOME\n)"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n127\.0\.0\.4 +0x900\d +ok +\d+\.\d\d +success\n)"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n127\.0\.0\.5 +0x900\d +2605 +\d+\.\d\d +the terminal refused)")))
      << r.out;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(^3 terminals: 2 done, 1 failed in \d+\.\d\d s\n$)"))) << r.err;
  EXPECT_TRUE(fs::is_directory(Path("sim0-root") / "term1" / "0" / "BATCH"));
  EXPECT_TRUE(fs::is_directory(Path("sim0-root") / "term2" / "0" / "BATCH"));

  r = Tool({"--json", "-t", "127.0.0.5,127.0.0.3", "mkdir", "/TWO"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Two terminals work at once and either may end first, so the addresses are sorted before
  // comparing.
  std::vector<std::string> addresses = Values(r.out, "address");  // in the order they ended
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.3", "127.0.0.5"})) << r.out;
  EXPECT_TRUE(Has(r.out, "{\"schema\":1,\"ok\":false,\"simulated\":false,\"terminal\":{\"link\":\"wifi\",\"handle\":"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "\"address\":\"127.0.0.5\"},\"seconds\":")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"code\":2605")) << r.out;
  EXPECT_FALSE(Has(r.out, "TERMINAL")) << "no table in JSON\n" << r.out;
}

TEST_F(CliFleet, PushToAllAndPullFromAllIntoOneFolder) {
  StartSims(3, 3);
  WriteBytes(Path("stock.dat"), 5000, 1);
  ToolRun r = Tool({"--all", "push", Path("stock.dat").string(), "STOCK.DAT"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* term : {"term1", "term2", "term3"})
    EXPECT_EQ(Content(Path("sim0-root") / term / "0" / "STOCK.DAT"), Content(Path("stock.dat"))) << term;
  fs::create_directories(Path("copies"));
  r = Tool({"--all", "pull", "STOCK.DAT", Path("copies").string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* address : {"127.0.0.3", "127.0.0.4", "127.0.0.5"})
    EXPECT_EQ(Content(Path("copies") / (std::string(address) + "-STOCK.DAT")), Content(Path("stock.dat"))) << address;
  r = Tool({"--all", "trans", "recv", "161"});
  // Refused with status 2, like the selection errors, and not with the 1 of a command that failed
  // on a terminal.
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Has(r.err, "trans recv takes one terminal")) << r.err;
}

// Each block is answered a quarter second late: the push takes about two
// seconds, every wait for an answer a quarter.
TEST_F(CliFleet, TimeoutBoundsEachWaitNotAPushThatKeepsMoving) {
  StartSims(1, 3, {"--delay", "9:250"});
  WriteBytes(Path("big.dat"), 8 * 1024, 2);
  ToolRun r = Tool({"--timeout", "1", "push", Path("big.dat").string(), "BIG.DAT"});
  // The push lasts longer than the one second given, while each answer takes a quarter of it.
  // Success therefore shows that the limit starts anew with each wait.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // A group with a single terminal has no termN folder, so its storage lies directly under the
  // root.
  EXPECT_EQ(Content(Path("sim0-root") / "0" / "BIG.DAT"), Content(Path("big.dat")));
  // The whole command is bounded by --max-time: the push is cancelled, and
  // the terminal keeps nothing that the next push trips over.
  r = Tool({"--max-time", "1", "push", Path("big.dat").string(), "OTHER.DAT"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "error 2509: push on 127.0.0.3 did not end within 1 s (--max-time)\n")) << r.err;
  // The same target name as the cancelled push, without a limit this time; leftovers of the first
  // attempt would show as a failure or as different content.
  r = Tool({"push", Path("big.dat").string(), "OTHER.DAT"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Content(Path("sim0-root") / "0" / "OTHER.DAT"), Content(Path("big.dat")));
}

TEST_F(CliFleet, ATerminalThatDoesNotAnswerIsNamedWithTheCommandAndTheWait) {
  // Both terminals are silent, so the command has to give up on each of them by itself and name
  // the one it waited for.
  StartSims(2, 3, {"--silent", "2"});  // never answers a folder listing
  const ToolRun r = Tool({"--timeout", "1", "--all", "ls", "/"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(
      Has(r.out, "127.0.0.4: error 2509: the terminal 127.0.0.4 did not answer the folder listing within 1 s\n"))
      << r.out;
}

// Ctrl-C during pushes to several terminals cancels every one of them and
// starts no more; the tool says which finished.
TEST_F(CliFleet, CtrlCCancelsEveryRunningPushAndStartsNoMore) {
  StartSims(3, 3, {"--delay", "9:50"});  // a 64 KiB push takes over three seconds
  WriteBytes(Path("mid.dat"), 64 * 1024, 3);
  // Started directly and not through Tool, which returns only after the program has ended; the
  // signal has to arrive while it runs.
  Program tool({HEXLANE_CLI_PATH, "--wifi", port_ + "@127.0.0.1", "--all", "--jobs", "2", "push",
                Path("mid.dat").string(), "MID.DAT"},
               Path("tool"));
  // The simulator's own error output tells when it has reached the tool. Sleeping without this
  // check could send the signal before any push had begun.
  ASSERT_TRUE(clitest::Eventually([&] { return Has(Content(Path("sim0") / "err.txt"), "connected to"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the first two pushes are under way
  tool.Signal(SIGINT);
  // The wait has a limit of its own, so a tool that ignored the signal would fail the test instead
  // of blocking it.
  EXPECT_EQ(tool.Wait(20000), 1) << tool.Out() << tool.Err();
  const std::string out = tool.Out(), err = tool.Err();
  EXPECT_TRUE(
      std::regex_search(out, std::regex(R"(\n127\.0\.0\.3 +0x900\d +2809 +\d+\.\d\d +the transfer was cancelled\n)")))
      << out;
  // With two jobs for three terminals, the last one is still queued when the signal comes. It has
  // no duration, so a dash stands in the seconds column.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n127\.0\.0\.5 +0x900\d +- +not started\n)"))) << out;
  EXPECT_TRUE(Has(err, "hexlane: cancelling every running transfer")) << err;
  EXPECT_TRUE(Has(err, "3 terminals: 0 done, 2 failed, 1 not started in ")) << err;
  EXPECT_TRUE(Has(err, "(interrupted); none finished\n")) << err;
  // Neither the cancelled pushes nor the one not started may leave a file under the target name.
  for (const char* term : {"term1", "term2", "term3"})
    EXPECT_FALSE(fs::exists(Path("sim0-root") / term / "0" / "MID.DAT")) << term;
}

}  // namespace
