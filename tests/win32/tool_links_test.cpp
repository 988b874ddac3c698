// hexlane.exe run as a user runs it on Windows: against hexlane-sim.exe
// started separately on a WiFi link over loopback TCP (output, JSON, exit
// statuses, and a file pushed and pulled back), and on the COM port that
// scripts/test-win32.sh maps to the Linux simulator's pty, as a serial line
// and as a USB terminal.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/free_port.h"
#include "support/portable.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF pairs as they were written, which the check for lone CRs and the
// byte-for-byte comparisons need. A file that cannot be opened reads as an empty string.
std::string Content(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// An empty part is found in any text, so a useful row needs real words to look for.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A program started in dir with its output going to files there.
class Program {
 public:
  // The tag names both output files and CREATE_ALWAYS empties them, so a second program with the
  // same tag and dir overwrites what the first wrote: read Out and Err before starting it. A
  // failed start is not reported here; Wait then gives -1.
  Program(const std::string& exe, const std::vector<std::string>& args, const fs::path& dir, const std::string& tag)
      : out_(dir / (tag + ".out")), err_(dir / (tag + ".err")) {
    // TRUE makes the two file handles inheritable. The child gets them only because CreateProcessA
    // below is also told to inherit.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE out = CreateFileA(out_.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE err = CreateFileA(err_.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string cmd = "\"" + exe + "\"";
    // Each argument is quoted but not escaped, so it may hold spaces but must hold no quote and
    // not end in a backslash.
    for (const std::string& a : args) cmd += " \"" + a + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = out;
    si.hStdError = err;
    const std::string cwd = dir.string();
    // CreateProcessA takes a writable command line, hence cmd.data(). With dir as the current
    // directory, bare names such as stock.dat are found there.
    started_ = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(), &si, &pi_);
    // The child holds its own inherited handles. Closing ours, also after a failed start, leaves
    // the files open no longer than the child needs them.
    CloseHandle(out);
    CloseHandle(err);
  }
  ~Program() {
    if (!started_) return;
    // A timeout of 0 only asks whether the program has ended. One still running, such as the
    // serving simulator, is ended with 99 and waited for, since termination is asynchronous and
    // its files stay open until it is gone.
    if (WaitForSingleObject(pi_.hProcess, 0) != WAIT_OBJECT_0) {
      TerminateProcess(pi_.hProcess, 99);
      WaitForSingleObject(pi_.hProcess, 10000);
    }
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }
  // Exit status, or -1 when it did not end within ms.
  int Wait(DWORD ms = 60000) {
    // A program that never started also gives -1. After a timeout it goes on running until the
    // destructor ends it.
    if (!started_ || WaitForSingleObject(pi_.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    // A crash code turns negative here: 0xC0000005 becomes -1073741819, which matches none of the
    // statuses the tests expect.
    return static_cast<int>(code);
  }
  std::string Out() const { return Content(out_); }
  std::string Err() const { return Content(err_); }

 private:
  fs::path out_, err_;
  bool started_ = false;
  // Holds valid handles only when started_ is true, which is why the destructor and Wait look at
  // that first.
  PROCESS_INFORMATION pi_{};
};

// One simulator serves a whole test, while each Run starts the tool afresh as the listener on the
// same port_. The simulator is therefore up before anything listens, and has to connect again for
// every Run.
class ToolOverWifi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    fs::create_directories(dir_ / "terminal" / "0");
    sim_ =
        std::make_unique<Program>(HEXLANE_SIM_PATH,
                                  std::vector<std::string>{"--connect", "127.0.0.1:" + std::to_string(port_), "--wait",
                                                           "60", "--serve", "--root", (dir_ / "terminal").string()},
                                  dir_, "sim");
  }
  void TearDown() override {
    // The simulator goes first: Windows does not remove a directory that is a running process's
    // current one, or files it holds open.
    sim_.reset();
    std::error_code ec;
    // With an error code passed in, a failed removal does not throw out of TearDown.
    fs::remove_all(dir_, ec);
  }
  // The tool on the listener the simulator connects to; its exit status.
  int Run(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
    args.insert(args.begin(), {"--wifi", std::to_string(port_) + "@127.0.0.1"});
    Program tool(HEXLANE_CLI_PATH, args, dir_, "tool");
    // The output is read only after this wait, when the tool has written all of it. On a timeout
    // it may be partial.
    const int status = tool.Wait();
    if (out) *out = tool.Out();
    if (err) *err = tool.Err();
    return status;
  }
  const fs::path dir_ = hxtest::MakeTempDir("hexlane-tool-");
  const uint16_t port_ = hxtest::FreePort();
  std::unique_ptr<Program> sim_;
};

TEST_F(ToolOverWifi, InfoDevicesAndJsonAnswerFromTheSimulator) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> says;
  } cases[] = {
      {{"info"}, {"terminal 127.0.0.1 (wifi 0x", "model: HX-SIM 100", "serial number: SIM0000001"}},
      {{"devices"}, {"wifi 0x", ": 127.0.0.1"}},
  };
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_EQ(Run(c.args, &out, &err), 0) << c.args[0] << ": " << err;
    for (const std::string& part : c.says) EXPECT_TRUE(Has(out, part)) << c.args[0] << ": " << out;
  }
  std::string out, err;
  ASSERT_EQ(Run({"--json", "info"}, &out, &err), 0) << err;
  // With exceptions off, bad JSON gives a discarded value, so the is_object check fails and shows
  // the output instead of the parser throwing.
  const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << out;
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["simulated"], false);
  EXPECT_EQ(j["terminal"]["address"], "127.0.0.1");
  EXPECT_EQ(j["info"]["model"], "HX-SIM 100");
}

TEST_F(ToolOverWifi, PushAndPullBackWithTheProgressLoggedIntoAFile) {
  std::string data(1 << 20, '\0');
  // i * 7 alone repeats every 256 bytes. Adding i / 4096 gives each of the 256 blocks of 4096
  // bytes its own first byte (byte 0 is 0, byte 4096 is 1), so a lost, repeated or swapped block
  // shows in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool opens it.
  std::ofstream(dir_ / "stock.dat", std::ios::binary) << data;
  // Standard error is a file here, not a console: whole lines now and then.
  hxtest::SetEnv("HEXLANE_PROGRESS_EVERY", "0.05");
  std::string out, err;
  EXPECT_EQ(Run({"push", "stock.dat", "STOCK.DAT"}, &out, &err), 0) << err;
  // The tool took its copy of the environment when it started. Unsetting the variable keeps it
  // from the pull below and from later tests.
  hxtest::UnsetEnv("HEXLANE_PROGRESS_EVERY");
  EXPECT_TRUE(Has(out, "pushed stock.dat to STOCK.DAT: 1.00 MiB")) << out;
  EXPECT_TRUE(Has(err, "push stock.dat: ")) << err;
  // Text written to a file ends its lines with CR LF here; a lone CR would redraw.
  for (size_t cr = err.find('\r'); cr != std::string::npos; cr = err.find('\r', cr + 1))
    ASSERT_EQ(err.substr(cr, 2), "\r\n") << "no redrawn line in a file: " << err;
  EXPECT_EQ(Content(dir_ / "terminal" / "0" / "STOCK.DAT"), data);

  ASSERT_EQ(Run({"--json", "pull", "STOCK.DAT", "back.dat"}, &out, &err), 0) << err;
  const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << out;
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(Content(dir_ / "back.dat"), data);
}

TEST_F(ToolOverWifi, FailuresAndMistakesHaveTheirExitStatusAndWords) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"push", "missing.dat", "M.DAT"}, 1, "missing.dat: "},
      {{"pull", "NONE.DAT", "none.dat"}, 1, "error "},
      {{"info", "--no-such-option"}, 2, "--no-such-option"},
  };
  // The first row has no local file to send, the second asks an empty terminal directory for a
  // file, and the third is a mistake in the options, which has status 2 instead of 1.
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_EQ(Run(c.args, &out, &err), c.status) << c.args[0] << ": " << out << err;
    EXPECT_TRUE(Has(err, c.says)) << c.args[0] << ": " << err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "none.dat")) << "a failed pull leaves no file";
}

TEST(ToolOnAComPort, InfoOverTheSerialLineAndAsAUsbTerminal) {
  // Copied: changing the environment may move what getenv pointed at.
  const char* env = std::getenv("HEXLANE_WINE_COM");
  // An unset variable and an empty one both become the empty string, and both skip the test.
  const std::string com = env ? env : "";
  if (com.empty()) GTEST_SKIP() << "HEXLANE_WINE_COM is not set (scripts/test-win32.sh sets it)";
  const fs::path dir = hxtest::MakeTempDir("hexlane-tool-com-");
  ASSERT_FALSE(dir.empty());
  // The library's list of USB terminals, here that one COM port.
  hxtest::SetEnv("HEXLANE_USB_PORTS", "COM" + com);
  const struct {
    std::vector<std::string> args;
    std::string where;
  } cases[] = {
      {{"--com", com, "info"}, "terminal COM" + com},
      {{"--usb", "0", "info"}, "terminal "},
  };
  // Both rows use the same COM port, so each tool must have ended before the next one opens it.
  // The wait does that, and the destructor ends a tool that hangs.
  for (const auto& c : cases) {
    Program tool(HEXLANE_CLI_PATH, c.args, dir, "tool");
    EXPECT_EQ(tool.Wait(), 0) << c.args[0] << ": " << tool.Err();
    EXPECT_TRUE(Has(tool.Out(), c.where)) << tool.Out();
    EXPECT_TRUE(Has(tool.Out(), "model: HX-SIM 100")) << c.args[0] << ": " << tool.Out();
  }
  hxtest::UnsetEnv("HEXLANE_USB_PORTS");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
