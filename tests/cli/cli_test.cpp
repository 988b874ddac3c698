// The hexlane tool run as a user runs it: against the built-in simulator, and
// against hexlane-sim started separately on a WiFi link and on a pty; output,
// JSON and exit statuses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/sim/sim_fixture.h"

namespace {

namespace fs = std::filesystem;

// What one finished run left behind. RunProgram returns it with the defaults untouched when Spawn
// fails, so a test sees status -1 and empty texts instead of a separate error.
struct ToolRun {
  int status = -1;  // exit status, -1 when killed or not started
  std::string out, err;
};

// Starts a program with the arguments (and extra environment); its pid, with
// its stdout (and stderr) on the returned descriptors.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int* out, int* err) {
  int o[2], e[2];
  // Returning before the out parameters are set leaves the caller's descriptors at their own
  // initial values, which are -1 throughout these tests.
  if (pipe(o) != 0 || pipe(e) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    // Descriptors 1 and 2 have to be replaced before execv, because the new program inherits them
    // as its stdout and stderr.
    dup2(o[1], 1);
    dup2(e[1], 2);
    close(o[0]);
    close(e[0]);
    // putenv keeps the pointer instead of copying the string. That works here because env stays
    // alive until execv replaces the process. The entries add to the inherited environment, or
    // override a variable of the same name, and only in the child.
    for (const std::string& kv : env) putenv(const_cast<char*>(kv.c_str()));
    // execv needs an array of pointers that ends with a null pointer. The pointers lead into the
    // strings of args, which must hold at least the program's path; execv does not search PATH for
    // it.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and the stdio buffers copied
    // from the test process, which would otherwise run or be written twice. The caller then sees
    // status 127, not -1, since the fork did succeed.
    _exit(127);
  }
  // The parent must give up its write ends: while one stays open, read never reports the end of
  // the output and RunProgram would wait until its deadline.
  close(o[1]);
  close(e[1]);
  *out = o[0];
  *err = e[0];
  return pid;
}

// Runs a program to the end (killed after timeoutMs) and collects the output.
ToolRun RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env, int timeoutMs) {
  ToolRun r;
  int out = -1, err = -1;
  const pid_t pid = Spawn(args, env, &out, &err);
  if (pid < 0) return r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Both pipes are watched together, because a program that fills one of them while the parent
  // waits on the other would block and never finish.
  struct pollfd pfds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  // Counts the pipes that have not reached their end. A value above zero after the loop means it
  // stopped early, and that decides whether the program is killed.
  int open = 2;
  while (open > 0) {
    // The remaining time is worked out again in each round, so the limit covers the whole run and
    // a program that keeps printing cannot extend it.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || poll(pfds, 2, static_cast<int>(left)) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      // poll skips entries with a negative descriptor and reports no events for them, so a
      // finished pipe stays in the array. Any event leads to a read, including a hang-up, which
      // poll reports unasked and which may still have data before it.
      if (pfds[i].fd < 0 || !pfds[i].revents) continue;
      char buf[4096];
      const ssize_t n = read(pfds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(pfds[i].fd);
        pfds[i].fd = -1;
        --open;
      } else {
        (i ? r.err : r.out).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& p : pfds)
    if (p.fd >= 0) close(p.fd);
  int st = 0;
  // The kill must come before waitpid, which has no time limit and would hang on a program that is
  // still running. When both pipes have ended, the program is left to exit by itself and its
  // status is kept.
  if (open > 0) kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  // WEXITSTATUS means something only after a normal exit, so death by a signal, including the
  // SIGKILL above, becomes -1 and cannot be mistaken for a status of the tool.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Puts the tool's path in front as argv[0] and hands over to RunProgram. A test that passes its
// own timeoutMs keeps it above the tool's --timeout, so that the tool gives up first and its
// message can be checked.
ToolRun RunTool(const std::vector<std::string>& toolArgs, const std::vector<std::string>& env = {},
                int timeoutMs = 30000) {
  std::vector<std::string> args = {HEXLANE_CLI_PATH};
  args.insert(args.end(), toolArgs.begin(), toolArgs.end());
  return RunProgram(args, env, timeoutMs);
}

// hexlane-sim in the background for the length of a test.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args) {
    std::vector<std::string> all = {HEXLANE_SIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // Returns as soon as the process is forked, without waiting for the simulator to be ready.
    // Tests on WiFi rely on its --wait option, and tests on a pty wait in FirstLine.
    pid_ = Spawn(all, {}, &out_, &err_);
  }
  // Stops the simulator and waits until it is gone. Tests declare the object after their TempDir,
  // so it is destroyed first and the directory is not removed under a running simulator.
  ~SimProcess() {
    // The check matters when Spawn failed: kill with pid -1 would signal every process the user
    // may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }
  // The first line the program printed (the pty's device path).
  std::string FirstLine() {
    // Reads one byte at a time so that nothing after the newline is consumed. Each byte may take
    // up to 10 s; at a timeout or the end of the output the line so far is returned, possibly
    // empty, so callers check it before using it as a path.
    std::string line;
    char c;
    struct pollfd pfd = {out_, POLLIN, 0};
    while (poll(&pfd, 1, 10000) > 0 && read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
};

// Plain substring search, case-sensitive. An empty part is found in every text and so checks
// nothing.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The output without the terminal's object, whose address and handle differ
// from run to run.
std::string Bare(const std::string& out) { return std::regex_replace(out, std::regex(R"("terminal":\{[^}]*\},)"), ""); }

constexpr const char* kSimulated = "(built-in simulated terminal; use --wifi/--com/--usb for a real one)\n";

TEST(Cli, BuiltInSimulatorIsMarkedInTextAndJson) {
  ToolRun r = RunTool({"info"});
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can match only at the very start, so this demands that the marking is
  // the first line, not just present somewhere.
  EXPECT_EQ(r.out.rfind(kSimulated, 0), 0u) << r.out;
  EXPECT_TRUE(Has(r.out, "model: HX-SIM 100\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "boot loader version: BOOT 1.0\n")) << r.out;
  EXPECT_EQ(r.err, "");
  r = RunTool({"--json", "protocol-version"});
  // The handle 36865 is 0x9001, the link number that the trace output shows. Only the start of the
  // address is compared because the rest changes between runs.
  EXPECT_TRUE(Has(r.out, "\"terminal\":{\"link\":\"wifi\",\"handle\":36865,\"address\":\"127.")) << r.out;
  EXPECT_EQ(Bare(r.out), "{\"schema\":1,\"ok\":true,\"simulated\":true,\"first\":2,\"second\":1}\n");
  // The old name of the command still works, unlisted.
  r = RunTool({"version"});
  EXPECT_TRUE(Has(r.out, "protocol version 2.1")) << r.out;
  EXPECT_FALSE(Has(RunTool({"--help"}).out, "\n  version ")) << "the alias is not listed";
  // Commands without a terminal are not simulated either.
  r = RunTool({"--json", "usb"}, {"HEXLANE_USB_DIR=/"});
  EXPECT_TRUE(Has(r.out, "\"simulated\":false")) << r.out;
}

TEST(Cli, StorageKeptInSimRootAcrossRunsWithJsonOutput) {
  simtest::TempDir dir;
  const std::string root = dir.path().string();
  EXPECT_EQ(RunTool({"--sim-root", root, "mkdir", "\\DATA"}).status, 0);
  // The file is written straight into the host directory, bypassing the tool: folder \DATA of
  // drive 0 is 0/DATA below the root. The next run, a new process, must list it with its 5 bytes.
  simtest::WriteFile(dir.path() / "0" / "DATA" / "R.TXT", 5);
  ToolRun r = RunTool({"--sim-root", root, "--json", "ls", "\\DATA"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(
      Bare(r.out),
      R"({"schema":1,"ok":true,"simulated":true,"path":"\\DATA","count":1,"entries":[{"name":"R.TXT","folder":false,"size":5,)"))
      << r.out;
  // The time depends on when the test runs, so the comparison above stops at the size and only the
  // form of the time is checked here.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"("modified":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d")"))) << r.out;
  r = RunTool({"--sim-root", root, "ls"});
  EXPECT_TRUE(Has(r.out, "<DIR>")) << r.out;
  EXPECT_TRUE(Has(r.out, "DATA\\\n1 entry\n")) << r.out;
  r = RunTool({"--sim-root", root, "--json", "service-id"});
  EXPECT_EQ(Bare(r.out),
            "{\"schema\":1,\"ok\":true,\"simulated\":true,\"serviceId\":\"00000000\",\"serviceId2\":\"\"}\n");
}

// Every way a run can end: the exit status and what stderr says.
TEST(Cli, ExitStatusAndMessageOfEveryKindOfMistakeAndFailure) {
  simtest::TempDir dir;
  // Neither the file nor its parent directory exists, so opening the path fails for whichever
  // command is given it.
  const std::string missing = (dir.path() / "no" / "such").string();
  // No simulator is started for this port, so the tool's wait for a terminal has to run into its
  // 0.2 s limit.
  const std::string silentPort = std::to_string(simtest::FreePort());
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string err;  // a part of stderr
  };
  // Status 2 stands for a command line or link setting the tool does not accept, 1 for a command
  // that failed, and 0 for success or requested help. A new row needs only a distinctive piece of
  // stderr, as it is searched for and not compared whole.
  const std::vector<Case> cases = {
      // Usage errors.
      {{}, {}, 2, "A subcommand is required"},
      {{"frobnicate"}, {}, 2, "'frobnicate' is not a hexlane command"},
      {{"lss"}, {}, 2, "The nearest commands are:\n    ls\n"},
      {{"settime", "2026"}, {}, 2, "expected now or YYYYMMDDhhmmss"},
      {{"agent-id", "ONLYONE"}, {}, 2, "second is required"},
      {{"--com", "0", "info"}, {}, 2, "--com"},
      {{"--wifi", "70x", "info"}, {}, 2, "--wifi: '70x' is not PORT[@ADDRESS]"},
      {{"--wifi", "7000@300.1.1.1", "info"}, {}, 2, "'300.1.1.1' is not an IPv4 address"},
      {{"--wifi", "7000", "--com", "1", "info"}, {}, 2, "choose one of --wifi, --com and --usb"},
      {{"--com", "1", "--parity", "7", "info"}, {}, 2, "--parity: 7 is too large; give a whole number from 0 to 2"},
      {{"info"}, {"HEXLANE_LINK=serial:1"}, 2, "HEXLANE_LINK=serial:1 is not wifi:PORT[@ADDRESS], com:N"},
      {{"db", "files", "--where", "name,bogus", "--action", "delete"}, {}, 2, "'bogus' is not a value of db files"},
      {{"help", "frobnicate"}, {}, 2, "'frobnicate' is not a hexlane command"},
      // Failures: the code, its sentence, and what it concerned.
      {{"rmdir", "\\NOPE"},
       {},
       1,
       "error 2602: the terminal refused the command (status 2): rmdir '\\NOPE': not found"},
      {{"ls", "\\NOPE"}, {}, 1, "error: the terminal has no folder \\NOPE"},
      {{"mv", "\\X", "LONGNAME1.TXT"},
       {},
       1,
       "error 2807: an argument is out of its range: new name LONGNAME1.TXT is not an 8.3 name"},
      {{"agent-id", "AB", "AGENT02"}, {}, 1, "agent identifier AB is 2 characters long, it takes 4 to 8"},
      {{"--usb", "0", "info"},
       {"HEXLANE_USB_DIR=" + dir.path().string()},
       1,
       "error 2502: a link parameter was refused: no USB terminal at index 0 (none found)"},
      {{"--com", "7", "info"},
       {"HEXLANE_COM7=" + missing},
       1,
       "error 2501: the link could not be opened: serial port 7: " + missing + ": No such file or directory"},
      {{"encrypt", missing}, {}, 1, missing + ": No such file or directory"},
      {{"db", "files", "--name", "A", "--source", "s", "--dest", "d"},
       {"HEXLANE_INSTALL_DIR=" + missing},
       1,
       "error 2801: no data, or the database could not be used: database " + missing +
           "/Haldimar.db (HEXLANE_INSTALL_DIR=" + missing + "): " + missing + "/: No such file or directory"},
      {{"--wifi", silentPort + "@127.0.0.1", "--timeout", "0.2", "protocol-version"},
       {},
       1,
       "error 2509: the terminal did not answer in time: no terminal connected to WiFi 127.0.0.1:" + silentPort +
           " within 0.2 s"},
      // Success, and help, which is not a mistake.
      {{"help", "mv"}, {}, 0, ""},
      {{"--version"}, {}, 0, ""},
  };
  for (const Case& c : cases) {
    const ToolRun r = RunTool(c.args, c.env);
    // Names the row in failure messages by its first two words, for example "rmdir \NOPE". The
    // first row has no arguments at all, so c.args[0] may be read only after the empty check.
    const std::string what = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
    EXPECT_TRUE(Has(r.err, c.err)) << what << "\n" << r.err;
    // A failed command must explain itself in exactly one line. Usage errors are left out of this
    // because they may take several, such as the list of nearest commands.
    if (c.status == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << "\n" << r.err;
    }
  }
  // The same failure as in the table, now split up: the number goes to code, the general sentence
  // to message and the text after it to detail.
  const ToolRun r = RunTool({"--json", "mv", "\\X", "LONGNAME1.TXT"});
  EXPECT_EQ(
      Bare(r.out),
      "{\"schema\":1,\"ok\":false,\"simulated\":true,\"code\":2807,\"message\":\"an argument is out of its range\","
      "\"detail\":\"new name LONGNAME1.TXT is not an 8.3 name\"}\n");
}

// A refusal names the command, and what the status means where the terminal
// is one whose statuses are known; a missing folder is not an empty one.
TEST(Cli, RefusalsAndMissingFoldersInWordsOverWifi) {
  simtest::TempDir dir;
  const std::string port = std::to_string(simtest::FreePort());
  const std::string other = std::to_string(simtest::FreePort());
  // The tool listens on the port and the simulator connects to it. Each simulator has its own port
  // and root, so the runs below choose a terminal by port alone.
  SimProcess sim({"--connect", "127.0.0.1:" + port, "--wait", "10", "--serve", "--root", (dir.path() / "a").string()});
  // Info entry 1 is what the tool shows as the model. Reporting a different model here makes the
  // tool withhold its own wording for the status.
  SimProcess foreign({"--connect", "127.0.0.1:" + other, "--wait", "10", "--serve", "--info", "1=PDT 7000", "--root",
                      (dir.path() / "b").string()});
  const std::string wifi = port + "@127.0.0.1", otherWifi = other + "@127.0.0.1";
  // Creating the folder on both terminals first makes the second mkdir in the table fail with
  // status 3 on each. ASSERT is used because the rows below mean nothing without the folder.
  ASSERT_EQ(RunTool({"--wifi", wifi, "mkdir", "/RUN1"}).status, 0);
  ASSERT_EQ(RunTool({"--wifi", otherWifi, "mkdir", "/RUN1"}).status, 0);
  struct Case {
    std::string link;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {wifi,
       {"mkdir", "/RUN1"},
       1,
       "error 2603: the terminal refused the command (status 3): mkdir /RUN1: already exists\n"},
      {otherWifi,
       {"mkdir", "/RUN1"},
       1,
       "error 2603: the terminal refused the command (status 3): mkdir /RUN1 (what status 3 means is the terminal's "
       "own)\n"},
      {wifi, {"ls", "/RUN1/NOPE"}, 1, "error: the terminal has no folder /RUN1/NOPE\n"},
      {wifi, {"ls", "/RUN1"}, 0, ""},
      {wifi, {"ls", "1:\\"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--wifi", c.link};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = RunTool(args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << "\n" << r.err;
    // Unlike the table in the previous test, stderr is compared whole, including its newline, so
    // additional output fails the test as well.
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[1];
  }
  // This failure is the tool's own finding and not a numbered error, so the object has neither
  // code nor detail.
  const ToolRun r = RunTool({"--wifi", wifi, "--json", "ls", "/NOPE"});
  EXPECT_EQ(Bare(r.out),
            "{\"schema\":1,\"ok\":false,\"simulated\":false,\"message\":\"the terminal has no folder /NOPE\"}\n");
}

TEST(Cli, VersionAndHelpOfEveryCommand) {
  ToolRun r = RunTool({"--version"});
  EXPECT_EQ(r.out, "hexlane 0.2.0 (libhexlane 0.2.0)\n");
  for (const char* cmd : {"protocol-version", "info", "ls", "mkdir", "mv", "df", "devices", "settime"}) {
    r = RunTool({"help", cmd});
    EXPECT_EQ(r.status, 0) << cmd;
    EXPECT_TRUE(Has(r.out, std::string("Usage: hexlane ") + cmd)) << r.out;
    EXPECT_TRUE(Has(r.out, "--wifi PORT[@ADDRESS]")) << cmd;
    EXPECT_TRUE(Has(r.out, "--json")) << cmd;
    EXPECT_TRUE(Has(r.out, "Example:\n  hexlane ")) << cmd;
    // Both ways of asking for help must print exactly the same text, so the checks above hold for
    // either form.
    EXPECT_EQ(RunTool({cmd, "--help"}).out, r.out) << cmd;
  }
  r = RunTool({"help", "db", "files"});
  EXPECT_TRUE(Has(r.out, "Usage: hexlane db files")) << r.out;
  EXPECT_TRUE(Has(r.out, "--where TEXT")) << r.out;
  EXPECT_FALSE(Has(r.out, "pName")) << r.out;
}

TEST(Cli, HexlaneLinkChoosesTheDefaultLink) {
  simtest::TempDir dir;
  const std::string port = std::to_string(simtest::FreePort());
  {
    // The serial number is Windows-1252 with a byte that code page leaves undefined.
    SimProcess sim({"--connect", "127.0.0.1:" + port, "--wait", "5", "--info", "1=REAL", "--info", "2=Caf\xE9 \x81",
                    "--root", (dir.path() / "w").string()});
    const ToolRun r = RunTool({"--json", "info"}, {"HEXLANE_LINK=wifi:" + port + "@127.0.0.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Text is converted to UTF-8 for the JSON: byte E9 becomes C3 A9, and the undefined byte 81
    // becomes EF BF BD, the replacement character. serialHex keeps the original bytes, so nothing
    // is lost by the conversion.
    EXPECT_TRUE(Has(r.out,
                    "{\"schema\":1,\"ok\":true,\"simulated\":false,"
                    "\"terminal\":{\"link\":\"wifi\",\"handle\":36865,\"address\":\"127.0.0.1\"},"
                    "\"info\":{\"model\":\"REAL\","
                    "\"serial\":\"Caf\xC3\xA9 \xEF\xBF\xBD\",\"serialHex\":\"43 61 66 E9 20 81\","))
        << r.out;
  }
  SimProcess pty({"--pty", "--root", (dir.path() / "p").string()});
  const std::string path = pty.FirstLine();
  ASSERT_FALSE(path.empty());
  // HEXLANE_COM3 maps serial port 3 to the pty's path, so com:3 reaches the simulator without a
  // real serial device.
  ToolRun r = RunTool({"protocol-version"}, {"HEXLANE_LINK=com:3", "HEXLANE_COM3=" + path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "terminal COM3 (com 0x40000001)\nprotocol version 2.1\n") << "no simulated marking on a real link";
  // A link option wins over the variable.
  r = RunTool({"--com", "3", "protocol-version"}, {"HEXLANE_LINK=usb:9", "HEXLANE_COM3=" + path});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Cli, TimeoutBoundsTheWaitForAnAnswer) {
  simtest::TempDir dir;
  const std::string port = std::to_string(simtest::FreePort());
  SimProcess sim({"--connect", "127.0.0.1:" + port, "--wait", "5", "--silent", "16", "--root", dir.path().string()});
  // Killed after 10 s: well before the library's own 17 s.
  const ToolRun r = RunTool({"--wifi", port + "@127.0.0.1", "--timeout", "1", "protocol-version"}, {}, 10000);
  // Status 1 also shows that the tool gave up by itself; had RunProgram killed it, the status
  // would be -1.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "error 2509: the terminal 127.0.0.1 did not answer the protocol version query within 1 s\n");
  // On a terminal screen the wait is announced after a second (script gives the tool a pty).
  const ToolRun tty = RunProgram(
      {"/usr/bin/script", "-qec",
       std::string(HEXLANE_CLI_PATH) + " --wifi " + port + "@127.0.0.1 --timeout 2 protocol-version", "/dev/null"},
      {}, 10000);
  // script copies everything from its pty to its own stdout, so the notice is looked for in out,
  // not err. The timeout of 2 s leaves room for a notice that comes after one second.
  EXPECT_TRUE(Has(tty.out, "waiting for the terminal at WiFi 127.0.0.")) << tty.out;
  EXPECT_TRUE(Has(tty.out, "(Ctrl-C to stop)")) << tty.out;
  EXPECT_FALSE(Has(r.err, "waiting")) << "not on a pipe";
}

TEST(Cli, TraceShowsTheCommandsPacketsOnStandardError) {
  const ToolRun r = RunTool({"--trace", "--json", "mkdir", "/T"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "\"ok\":true")) << r.out;
  // The last two bytes, 2F 54, are the ASCII text of the argument "/T". The length counts 17 bytes
  // beyond those printed, 21 for 4 here and 18 for 1 in the answer below.
  EXPECT_TRUE(Has(r.err, " trace sent link 0x9001 data cmd   4 tag 0001 total 1 seq 1 attempt 0 len 21: 02 00 2F 54\n"))
      << r.err;
  EXPECT_TRUE(Has(r.err, " trace recv link 0x9001 ack  cmd   4 tag 0001 total 1 seq 1 attempt 0 len 18: 00\n"))
      << r.err;
  // One line for the command and one for its acknowledgement: a mkdir may cause no other traced
  // packets. The trace stays on stderr so that stdout remains pure JSON.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  EXPECT_EQ(RunTool({"mkdir", "/U"}).err, "") << "no trace without --trace";
}

TEST(Cli, SeparateSimulatorOnWifiPickedByAddress) {
  simtest::TempDir dir;
  const std::string port = std::to_string(simtest::FreePort());
  SimProcess other({"--connect", "127.0.0.1:" + port, "--from", "127.0.0.6", "--wait", "3", "--info", "1=OTHER",
                    "--root", (dir.path() / "a").string()});
  SimProcess wanted({"--connect", "127.0.0.1:" + port, "--from", "127.0.0.7", "--wait", "3", "--info", "1=WANTED",
                     "--root", (dir.path() / "b").string()});
  const ToolRun r = RunTool({"--wifi", port + "@127.0.0.1", "--terminal", "127.0.0.7", "--wait", "3", "info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "model: WANTED\n")) << r.out;
  EXPECT_EQ(r.err, "");
}

// Terminals keep arriving after the first: devices lists them once none has
// connected for a moment, not only those there when the first came.
TEST(Cli, DevicesListsEveryTerminalOfOneSimulatorWithCount) {
  simtest::TempDir dir;
  const std::string port = std::to_string(simtest::FreePort());
  SimProcess sim({"--connect", "127.0.0.1:" + port, "--from", "127.0.1.1", "--count", "50", "--wait", "20", "--root",
                  dir.path().string()});
  // The kill limit of 60 s is above the tool's own 30 s, so a slow run ends with the tool's
  // message and not with a kill.
  const ToolRun r = RunTool({"--wifi", port + "@127.0.0.1", "--timeout", "30", "devices"}, {}, 60000);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> missing;
  for (int i = 1; i <= 50; ++i) {
    const std::string address = "127.0.1." + std::to_string(i);
    if (!Has(r.out, ": " + address + "\n")) missing.push_back(address);
  }
  // missing.front() is evaluated only when the expectation fails, because the macro skips the
  // streamed message on success; on an empty vector the call would be undefined.
  EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first " << missing.front() << "\n" << r.out;
  size_t listed = 0;
  for (size_t at = r.out.find("wifi 0x"); at != std::string::npos; at = r.out.find("wifi 0x", at + 1)) ++listed;
  // The loop above proves that each address is there; the exact count also rules out duplicates
  // and unexpected terminals.
  EXPECT_EQ(listed, 50u) << r.out;
}

TEST(Cli, SeparateSimulatorOnAPtyAsASerialLine) {
  simtest::TempDir dir;
  SimProcess sim({"--pty", "--root", dir.path().string()});
  const std::string path = sim.FirstLine();
  ASSERT_FALSE(path.empty());
  // The folder is made on the host after the simulator has started, so the listing must reflect
  // the directory as it is when asked. Directory 1 below the root appears as drive 1: in the
  // answer.
  fs::create_directories(dir.path() / "1" / "LOGS");
  const ToolRun r = RunTool({"--com", "5", "--json", "ls", "PDT"}, {"HEXLANE_COM5=" + path});
  EXPECT_EQ(r.status, 0) << r.err;
  // The terminal object can be compared here without Bare: a serial link shows the chosen port and
  // no address, and the handle 1073741825 is 0x40000001.
  EXPECT_EQ(r.out,
            "{\"schema\":1,\"ok\":true,\"simulated\":false,\"terminal\":{\"link\":\"com\",\"handle\":1073741825,"
            "\"port\":5},\"path\":\"PDT\",\"count\":1,\"lines\":[\"1:\\\\LOGS\\\\\"]}\n");
}

TEST(Cli, DemoWalksThroughEveryCommand) {
  const ToolRun r = RunTool({"demo"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Each text only has to occur somewhere in the output; the order of the steps is not checked.
  for (const char* step :
       {"$ hexlane protocol-version", "$ hexlane info", "$ hexlane df 0", "$ hexlane ls '\\DEMO'",
        "$ hexlane mv '\\DEMO\\HELLO.TXT' GREETING.TXT", "$ hexlane ls PDT", "$ hexlane format 1",
        "$ hexlane settime now", "$ hexlane agent-id", "$ hexlane service-id\n", "service identifier: SERVICE1",
        "$ hexlane devices", "(as expected)", "$ hexlane msg JOB 12 'Pick aisle 4' 'two boxes'",
        "$ hexlane scan 4006381333931", "$ hexlane trans recv 161\n  received 10 bytes on channel 161",
        "  order 4711\n", "$ hexlane inbox --count 2\n  terminal 0x"})
    EXPECT_TRUE(Has(r.out, step)) << step;
  EXPECT_FALSE(Has(r.out, "error 2509"));
}

// The lines of text that are JSON objects with the key.
int CountJsonLines(const std::string& out, const std::string& key) {
  int n = 0;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    // A last line without a newline is counted too, so the function can be used on output that is
    // still arriving. For {"slot":0}, a newline and {"slot":1}, the result for the key slot is 2.
    const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.rfind("{", 0) == 0 && Has(line, "\"" + key + "\"")) ++n;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return n;
}

TEST(Cli, MessagesScannerInputAndChannelsOnTheBuiltInSimulator) {
  ToolRun r = RunTool({"msg", "JOB", "12", "Pick aisle 4", "two boxes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "message sent: JOB 12 'Pick aisle 4', 9 data bytes\n")) << r.out;
  r = RunTool({"msg", "JOB12", "", ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "error 2807")) << r.err;
  EXPECT_TRUE(Has(r.err, "text1 JOB12 is 5 characters long, it takes at most 4")) << r.err;

  simtest::TempDir dir;
  const std::string scan = (dir.path() / "scan.bin").string();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the tool reads it.
  std::ofstream(scan, std::ios::binary) << std::string(2047, 'S');
  r = RunTool({"--json", "scan", "--file", scan});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "\"bytes\":2047,\"packets\":3")) << r.out;
  // Appending one byte turns the largest accepted file, 2047 bytes, into the smallest refused one,
  // so both sides of the limit are tested.
  std::ofstream(scan, std::ios::binary | std::ios::app) << "S";
  EXPECT_EQ(RunTool({"scan", "--file", scan}).status, 1) << "2048 bytes are one too many";

  r = RunTool({"trans", "send", "161", "order 4711"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "sent 10 bytes on channel 161; the terminal acknowledged")) << r.out;
  r = RunTool({"--json", "trans", "recv", "165"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "\"channel\":165,\"length\":47")) << r.out;
  r = RunTool({"trans", "send", "170", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "channel 170 is not one of 160 to 168 or 176")) << r.err;

  r = RunTool({"--json", "inbox", "--count", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Each message has its own line with a slot. The closing summary has none, so it does not add to
  // the count and is checked separately below.
  EXPECT_EQ(CountJsonLines(r.out, "slot"), 2) << r.out;
  EXPECT_TRUE(Has(r.out, "\"text1\":\"SIM\",\"text2\":\"MSG\",\"text3\":\"message 1\"")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"ok\":true,\"simulated\":true,\"messages\":2")) << r.out;
}

TEST(Cli, MessagesAndChannelsWithHexlaneSimOverWifi) {
  simtest::TempDir dir;
  const std::string port = std::to_string(simtest::FreePort());
  const std::string script = (dir.path() / "chan.script").string();
  // The script makes the simulator send on channel 163; @3000 stands for 3000 generated bytes, the
  // length expected from trans recv further down.
  std::ofstream(script) << "300 chan 163 @3000\n";
  SimProcess sim({"--connect", "127.0.0.1:" + port, "--from", "127.0.0.8", "--wait", "10", "--serve", "--script",
                  script, "--root", (dir.path() / "t").string()});
  const std::vector<std::string> wifi = {"--wifi", port + "@127.0.0.1", "--wait", "10"};
  // Puts the link options before the command. args is taken by value, so the insertion changes
  // only this call's own copy.
  auto tool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), wifi.begin(), wifi.end());
    return RunTool(args);
  };
  ToolRun r = tool({"msg", "AB", "CD", "over wifi", "hello"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = tool({"scan", "4006381333931"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = tool({"trans", "send", "162", "to the terminal", "--to", "127.0.0.8"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string out = (dir.path() / "c163.bin").string();
  r = tool({"--json", "trans", "recv", "163", "--out", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "\"channel\":163,\"length\":3000,\"from\":\"127.0.0.8\"")) << r.out;
  EXPECT_EQ(fs::file_size(out), 3000u);
  r = tool({"trans", "send", "160", "x", "--to", "127.0.0.9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "error 2811")) << r.err;
}

TEST(Cli, InboxShowsAMessageThatCameBeforeTheTerminalWasRegistered) {
  // The terminal sends at once on connecting, before the tool's loop has
  // registered its window on the new port: the message waits in its slot.
  const std::string port = std::to_string(simtest::FreePort());
  // The parts of --message are text1, text2, text3 and the data, separated by commas; "at once"
  // and "early" are looked for in the output below.
  SimProcess sim({"--connect", "127.0.0.1:" + port, "--from", "127.0.0.7", "--wait", "10", "--message",
                  "T7,EF,at once,early", "--message-every", "1", "--message-count", "1"});
  const ToolRun r =
      RunTool({"--wifi", port + "@127.0.0.1", "--wait", "10", "--json", "inbox", "--count", "1"}, {}, 20000);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "\"address\":\"127.0.0.7\"},\"slot\":0")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"text3\":\"at once\",\"data\":\"early\"")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"messages\":1")) << r.out;
}

TEST(Cli, InboxOnAWifiListenerShowsEveryTerminalUntilInterrupted) {
  const std::string port = std::to_string(simtest::FreePort());
  int out = -1, err = -1;
  // Spawn is used directly because the test must read the output while the tool runs and then
  // interrupt it, whereas RunTool returns only after the end.
  const pid_t tool =
      Spawn({HEXLANE_CLI_PATH, "--wifi", port + "@127.0.0.1", "--wait", "10", "--json", "inbox"}, {}, &out, &err);
  // The test must stop here if nothing was started, since the kill further down would otherwise be
  // called with pid -1.
  ASSERT_GT(tool, 0);
  {
    SimProcess a({"--connect", "127.0.0.1:" + port, "--from", "127.0.0.5", "--wait", "10", "--message",
                  "T5,AB,from five,data5", "--message-every", "100", "--message-count", "3"});
    SimProcess b({"--connect", "127.0.0.1:" + port, "--from", "127.0.0.6", "--wait", "10", "--message",
                  "T6,CD,from six,@20", "--message-every", "100", "--message-count", "3"});
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    struct pollfd pfd = {out, POLLIN, 0};
    // Waits for the three messages of each of the two terminals. The short poll lets the deadline
    // be checked even when no output arrives.
    while (CountJsonLines(text, "slot") < 6 && std::chrono::steady_clock::now() < deadline) {
      if (poll(&pfd, 1, 200) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(CountJsonLines(text, "slot"), 6) << text;
    EXPECT_TRUE(Has(text, "\"address\":\"127.0.0.5\"")) << text;
    EXPECT_TRUE(Has(text, "\"address\":\"127.0.0.6\"},\"slot\":2")) << text;
    EXPECT_EQ(text.rfind("{\"schema\":1,\"terminal\":{\"link\":\"wifi\",\"handle\":", 0), 0u) << text;
    // @20 makes the simulator fill the data with 20 generated bytes, the letters A to T.
    EXPECT_TRUE(Has(text, "\"text1\":\"T6\",\"text2\":\"CD\",\"text3\":\"from six\",\"data\":\"ABCDEFGHIJKLMNOPQRST\""))
        << text;
  }
  // Both simulators have been stopped at the end of the block above. The tool was given no
  // --count, so the interrupt is what ends it.
  kill(tool, SIGINT);
  std::string rest;
  char buf[4096];
  // Reads until the tool closes its stdout, so the summary printed after the interrupt is
  // collected before waitpid takes the status.
  for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) rest.append(buf, static_cast<size_t>(n));
  int st = 0;
  waitpid(tool, &st, 0);
  close(out);
  close(err);
  // By default SIGINT would kill the process and WIFEXITED would be false, so this requires the
  // tool to catch the signal and exit with 0.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "Ctrl-C ends it normally";
  EXPECT_TRUE(Has(rest, "\"ok\":true,\"simulated\":false,\"messages\":6")) << rest;
}

}  // namespace
