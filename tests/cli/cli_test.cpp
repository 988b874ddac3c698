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
#include <string>
#include <vector>

#include "tests/sim/sim_fixture.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;  // exit status, -1 when killed or not started
  std::string out, err;
};

// Starts a program with the arguments (and extra environment); its pid, with
// its stdout (and stderr) on the returned descriptors.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int* out, int* err) {
  int o[2], e[2];
  if (pipe(o) != 0 || pipe(e) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(o[1], 1);
    dup2(e[1], 2);
    close(o[0]);
    close(e[0]);
    for (const std::string& kv : env) putenv(const_cast<char*>(kv.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(o[1]);
  close(e[1]);
  *out = o[0];
  *err = e[0];
  return pid;
}

// Runs to the end (killed after timeoutMs) and collects the output.
ToolRun RunTool(const std::vector<std::string>& toolArgs, const std::vector<std::string>& env = {},
            int timeoutMs = 30000) {
  std::vector<std::string> args = {HEXLANE_CLI_PATH};
  args.insert(args.end(), toolArgs.begin(), toolArgs.end());
  ToolRun r;
  int out = -1, err = -1;
  const pid_t pid = Spawn(args, env, &out, &err);
  if (pid < 0) return r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  struct pollfd pfds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || poll(pfds, 2, static_cast<int>(left)) <= 0) break;
    for (int i = 0; i < 2; ++i) {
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
  if (open > 0) kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// hexlane-sim in the background for the length of a test.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args) {
    std::vector<std::string> all = {HEXLANE_SIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = Spawn(all, {}, &out_, &err_);
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }
  // The first line the program printed (the pty's device path).
  std::string FirstLine() {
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

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Cli, BuiltInSimulatorAnswersAndSaysSoInOneLine) {
  const ToolRun r = RunTool({"info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "model: HX-SIM 100\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "boot loader version: BOOT 1.0\n")) << r.out;
  EXPECT_TRUE(Has(r.err, "using the built-in terminal simulator")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

TEST(Cli, StorageKeptInSimRootAcrossRunsWithJsonOutput) {
  simtest::TempDir dir;
  const std::string root = dir.path().string();
  EXPECT_EQ(RunTool({"--sim-root", root, "mkdir", "\\DATA"}).status, 0);
  simtest::WriteFile(dir.path() / "0" / "DATA" / "R.TXT", 5);
  ToolRun r = RunTool({"--sim-root", root, "--json", "ls", "\\DATA"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, R"({"ok":true,"path":"\\DATA","count":1,"entries":[{"name":"R.TXT","folder":false,"size":5,)"))
      << r.out;
  r = RunTool({"--sim-root", root, "ls"});
  EXPECT_TRUE(Has(r.out, "<DIR>")) << r.out;
  EXPECT_TRUE(Has(r.out, "DATA\\\n1 entry\n")) << r.out;
  r = RunTool({"--sim-root", root, "--json", "service-id"});
  EXPECT_EQ(r.out, "{\"ok\":true,\"serviceId\":\"00000000\",\"serviceId2\":\"\"}\n");
}

TEST(Cli, FailuresPrintTheCodeAndSentenceAndExitWithStatusOne) {
  ToolRun r = RunTool({"rmdir", "\\NOPE"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "error 2602: the terminal refused the command (status 2)")) << r.err;
  EXPECT_TRUE(Has(r.err, "simulator: not found")) << r.err;
  r = RunTool({"--json", "mv", "\\X", "LONGNAME1.TXT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"ok\":false,\"code\":2807,\"message\":\"an argument is out of its range\"}\n");
  r = RunTool({"--wifi", std::to_string(simtest::FreePort()) + "@127.0.0.1", "--wait", "0.2", "version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "error 2509: the terminal did not answer in time")) << r.err;
}

TEST(Cli, UsageErrorsExitWithStatusTwo) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"settime", "2026"}, {"nosuchcommand"}, {"agent-id", "ONLYONE"}, {"--com", "0", "info"}}) {
    const ToolRun r = RunTool(args);
    EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]) << r.err;
  }
}

TEST(Cli, SeparateSimulatorOnWifiPickedByAddress) {
  simtest::TempDir dir;
  const std::string port = std::to_string(simtest::FreePort());
  SimProcess other({"--connect", "127.0.0.1:" + port, "--from", "127.0.0.6", "--wait", "3", "--info",
                    "1=OTHER", "--root", (dir.path() / "a").string()});
  SimProcess wanted({"--connect", "127.0.0.1:" + port, "--from", "127.0.0.7", "--wait", "3", "--info",
                     "1=WANTED", "--root", (dir.path() / "b").string()});
  const ToolRun r = RunTool({"--wifi", port + "@127.0.0.1", "--terminal", "127.0.0.7", "--wait", "3", "info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "model: WANTED\n")) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(Cli, SeparateSimulatorOnAPtyAsASerialLine) {
  simtest::TempDir dir;
  SimProcess sim({"--pty", "--root", dir.path().string()});
  const std::string path = sim.FirstLine();
  ASSERT_FALSE(path.empty());
  fs::create_directories(dir.path() / "1" / "LOGS");
  const ToolRun r = RunTool({"--com", "5", "--json", "ls", "PDT"}, {"HEXLANE_COM5=" + path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"ok\":true,\"path\":\"PDT\",\"count\":1,\"lines\":[\"1:\\\\LOGS\\\\\"]}\n");
}

TEST(Cli, DemoWalksThroughEveryCommand) {
  const ToolRun r = RunTool({"demo"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* step : {"$ hexlane version", "$ hexlane info", "$ hexlane df 0", "$ hexlane ls \\DEMO",
                           "$ hexlane mv \\DEMO\\HELLO.TXT GREETING.TXT", "$ hexlane ls PDT", "$ hexlane format 1",
                           "$ hexlane settime now", "$ hexlane agent-id", "$ hexlane service-id\n",
                           "service identifier: SERVICE1", "$ hexlane devices", "(as expected)"})
    EXPECT_TRUE(Has(r.out, step)) << step;
  EXPECT_FALSE(Has(r.out, "error 2509"));
}

}  // namespace
