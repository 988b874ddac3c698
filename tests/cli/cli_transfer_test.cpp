// The tool's transfer commands as a user runs them: on the built-in
// simulator and against hexlane-sim on a WiFi link, with --json, --verify,
// and Ctrl-C during a transfer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/session.h"
#include "tests/cli/program.h"
#include "tests/sim/sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using clitest::Content;
using clitest::Eventually;
using clitest::Has;
using clitest::Program;
using clitest::WriteBytes;

// Runs the tool's transfer commands as child processes, either with the simulator built into the
// tool (--sim-root) or against a separate simulator process on a local port (--wifi). A test of
// the second kind picks a free port, starts the simulator with the fault it needs, runs the tool,
// then compares exit status, output and the files on both sides. The terminal's files lie under
// "0" in the simulator's root, so tests place and read them there directly. Cancel tests first
// wait for a sign that the transfer has begun, then send SIGINT. CliProgress builds on this
// fixture to check the live progress line.
class CliTransfer : public ::testing::Test {
 protected:
  // Runs the tool to its end in dir_ and only then reads its output, so the text is complete. Each
  // run truncates out.txt and err.txt, so nothing carries over from the run before. The result is
  // -1 if the tool does not exit by itself within Wait's 60 seconds.
  int Run(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
    args.insert(args.begin(), HEXLANE_CLI_PATH);
    Program p(args, dir_.path());
    const int st = p.Wait();
    if (out) *out = p.Out();
    if (err) *err = p.Err();
    return st;
  }
  fs::path Path(const char* name) const { return dir_.path() / name; }
  // The files in the tool's folder, but for the tool's own output.
  std::set<std::string> LocalFiles() const {
    std::set<std::string> names;
    std::error_code ec;
    // The tool may remove its temporary file between the listing and the check; is_regular_file
    // then gives false and the name is skipped. Folders such as the simulator's root are left out
    // by the same check.
    for (const auto& e : fs::directory_iterator(dir_.path(), ec))
      if (e.is_regular_file(ec) && e.path().filename() != "out.txt" && e.path().filename() != "err.txt")
        names.insert(e.path().filename().string());
    return names;
  }
  simtest::TempDir dir_;
};

TEST_F(CliTransfer, EveryTransferOnTheBuiltInSimulator) {
  const std::string root = Path("sim").string();
  // Byte i is (i * 7 + seed) & 0xFF, so seed 1 starts 1, 8, 15 and seed 2 starts 2, 9, 16. Files
  // mixed up in a batch would therefore not compare equal. The empty c.dat is valid in a batch but
  // is refused as firmware below.
  WriteBytes(Path("a.dat"), 3000, 1);
  WriteBytes(Path("b.dat"), 1024, 2);
  WriteBytes(Path("c.dat"), 0, 3);
  std::string out, err;
  ASSERT_EQ(Run({"--sim-root", root, "--json", "push", "a.dat", "A.DAT", "--verify"}, &out, &err), 0) << err;
  EXPECT_TRUE(Has(out, "\"size\":3000")) << out;
  EXPECT_TRUE(Has(out, "\"verified\":true")) << out;
  EXPECT_TRUE(Has(out, "\"bytesPerSecond\":")) << out;
  EXPECT_TRUE(Has(out, "\"seconds\":")) << out;
  EXPECT_EQ(err, "") << "no display without a terminal";

  ASSERT_EQ(Run({"--sim-root", root, "pull", "A.DAT", "back.dat"}, &out, &err), 0) << err;
  EXPECT_TRUE(Has(out, "pulled A.DAT to back.dat: ")) << out;
  EXPECT_EQ(Content(Path("back.dat")), Content(Path("a.dat")));

  ASSERT_EQ(Run({"--sim-root", root, "mkdir", "\\DATA"}), 0);
  ASSERT_EQ(Run({"--sim-root", root, "--json", "push-batch", "a.dat", "b.dat", "c.dat", "--to", "\\DATA"}, &out, &err),
            0)
      << err;
  for (const char* n : {"a.dat", "b.dat", "c.dat"}) {
    std::string upper(n);
    // The batch gives no target names: a.dat arrives as A.DAT in the folder named by --to.
    for (char& ch : upper) ch = static_cast<char>(toupper(ch));
    EXPECT_EQ(Content(fs::path(root) / "0" / "DATA" / upper), Content(Path(n))) << n;
  }

  ASSERT_EQ(Run({"encrypt", "a.dat", "a.enc"}), 0);
  ASSERT_EQ(Run({"--sim-root", root, "push-scrambled", "a.enc", "PLAIN.DAT"}, &out, &err), 0) << err;
  // The terminal holds the plain bytes, although the file that was sent is the scrambled one.
  EXPECT_EQ(Content(fs::path(root) / "0" / "PLAIN.DAT"), Content(Path("a.dat")));
  // No working file of this name may stay behind in the tool's folder.
  EXPECT_FALSE(fs::exists(Path("Encrya.enc")));

  ASSERT_EQ(Run({"--sim-root", root, "fw", "a.dat"}, &out, &err), 0) << err;
  EXPECT_TRUE(Has(out, "installed a.dat")) << out;
  EXPECT_EQ(Run({"--sim-root", root, "fw", "c.dat"}, &out, &err), 1);
  EXPECT_TRUE(Has(err, "2807")) << err;
  EXPECT_TRUE(Has(err, "c.dat is empty")) << err;
}

TEST_F(CliTransfer, ASourceThatIsNoRegularFileIsNamedAsSuch) {
  const std::string root = Path("sim").string();
  fs::create_directories(Path("folder"));
  // A plain open for reading blocks on a pipe that nobody writes to. A tool that opened its source
  // before checking what it is would hang here until Run gives up.
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  const std::vector<std::string> commands[] = {
      {"push", "folder", "F.DAT"}, {"push-batch", "pipe"}, {"fw", "pipe"}, {"push-scrambled", "folder", "F.DAT"}};
  for (const auto& command : commands) {
    std::vector<std::string> args = {"--sim-root", root};
    args.insert(args.end(), command.begin(), command.end());
    std::string err;
    EXPECT_EQ(Run(args, nullptr, &err), 1) << command[0];
    EXPECT_TRUE(Has(err, "error 2807")) << err;
    // In each of the four commands the word after the command is the source, so command[1] is the
    // name the message must carry.
    EXPECT_TRUE(Has(err, command[1] + " is not a regular file")) << err;
  }
}

TEST_F(CliTransfer, VerifyThatCannotReadTheFileBackIsAnError) {
  const uint16_t port = simtest::FreePort();
  // The terminal takes files but refuses to send any back.
  Program sim({HEXLANE_SIM_PATH, "--connect", "127.0.0.1:" + std::to_string(port), "--wait", "20", "--serve", "--root",
               Path("wifi").string(), "--refuse", "8:2"},
              dir_.path() / "simlog");
  WriteBytes(Path("a.dat"), 5000, 4);
  std::string out, err;
  // The push itself works, so its success line is still printed; the exit status of 1 comes from
  // the reading back alone.
  EXPECT_EQ(Run({"--wifi", std::to_string(port) + "@127.0.0.1", "push", "a.dat", "A.DAT", "--verify"}, &out, &err), 1);
  EXPECT_TRUE(Has(out, "pushed a.dat to A.DAT")) << out;
  EXPECT_TRUE(Has(err, "error 2602")) << err;
  EXPECT_TRUE(Has(err, "verify")) << err;
  // Read from the simulator's disk, this shows that the file arrived whole and only the check
  // could not be made.
  EXPECT_EQ(Content(Path("wifi") / "0" / "A.DAT"), Content(Path("a.dat")));
  // SIGTERM lets the simulator end by itself, and Wait collects it. A Program that nobody has
  // waited for is killed by its destructor.
  sim.Signal(SIGTERM);
  sim.Wait();
}

TEST_F(CliTransfer, VerifyReportsATerminalThatStoredTheFileChanged) {
  WriteBytes(Path("a.dat"), 5000, 7);
  // One body serves both cases: flip decides whether the terminal alters the stored file, and most
  // checks below compare a result with flip or its opposite. Without the flip the push must exit
  // with 0, with it 1.
  struct Case {
    bool flip;
    int exit;
  } cases[] = {{false, 0}, {true, 1}};
  for (const Case& c : cases) {
    // Each round has its own port and its own simulator, which is stopped at the end of the round.
    // The root folder is shared, so the second round's push replaces the A.DAT left by the first.
    const uint16_t port = simtest::FreePort();
    std::vector<std::string> simArgs = {HEXLANE_SIM_PATH,
                                        "--connect",
                                        "127.0.0.1:" + std::to_string(port),
                                        "--wait",
                                        "20",
                                        "--serve",
                                        "--root",
                                        Path("wifi").string(),
                                        "--seed",
                                        "3"};
    if (c.flip) simArgs.push_back("--flip-stored-byte");
    Program sim(simArgs, dir_.path() / "simlog");
    const std::string wifi = std::to_string(port) + "@127.0.0.1";
    std::string out, err;
    EXPECT_EQ(Run({"--wifi", wifi, "push", "a.dat", "A.DAT", "--verify"}, &out, &err), c.exit) << c.flip << err;
    EXPECT_TRUE(Has(out, "pushed a.dat to A.DAT")) << out;
    EXPECT_EQ(Has(out, "verified: the terminal's A.DAT equals a.dat"), !c.flip) << out;
    // Its own sentence: no library code, no word of a database.
    EXPECT_EQ(Has(err, "error: push --verify: the terminal's A.DAT differs from a.dat from byte "), c.flip) << err;
    EXPECT_FALSE(Has(err, "2801")) << err;
    EXPECT_FALSE(Has(err, "database")) << err;
    // Compares the stored file itself, so the tool's verdict is held against what really lies on
    // the terminal's disk.
    EXPECT_EQ(Content(Path("wifi") / "0" / "A.DAT") == Content(Path("a.dat")), !c.flip);

    EXPECT_EQ(Run({"--wifi", wifi, "--json", "push", "a.dat", "A.DAT", "--verify"}, &out, &err), c.exit) << err;
    EXPECT_TRUE(Has(out, c.flip ? "\"verified\":false" : "\"verified\":true")) << out;
    // A difference found by the verify is not a library error, so the JSON carries a message but
    // no code.
    EXPECT_FALSE(Has(out, "\"code\"")) << out;
    EXPECT_EQ(Has(out, "\"message\":\"push --verify: the terminal's A.DAT differs"), c.flip) << out;
    sim.Signal(SIGTERM);
    sim.Wait();
  }
}

TEST_F(CliTransfer, CtrlCCancelsAPullAndLeavesTheLocalFileAsItWas) {
  const uint16_t port = simtest::FreePort();
  // The terminal never sends the last packet: the pull waits until cancelled.
  Program sim({HEXLANE_SIM_PATH, "--connect", "127.0.0.1:" + std::to_string(port), "--wait", "20", "--serve", "--root",
               Path("wifi").string(), "--stop-before-last", "--fault-cmd", "8"},
              dir_.path() / "simlog");
  fs::create_directories(Path("wifi") / "0");
  // The terminal's file and the local one differ in length and seed, so the content of big.dat
  // shows at once whether the pull has touched it.
  WriteBytes(Path("wifi") / "0" / "BIG.DAT", 20000, 5);
  WriteBytes(Path("big.dat"), 3000, 8);  // the user's own file of that name
  const std::string mine = Content(Path("big.dat"));
  Program tool({HEXLANE_CLI_PATH, "--wifi", std::to_string(port) + "@127.0.0.1", "pull", "BIG.DAT", "big.dat"},
               dir_.path());
  // The pull writes beside the user's file until the new one is whole (its
  // bytes wait in the writer's buffer: the new file's name is what shows).
  ASSERT_TRUE(Eventually([&] {
    // big.dat exists from the start, so any other regular file in the folder is the one the pull
    // is writing.
    for (const std::string& name : LocalFiles())
      if (name != "big.dat") return true;
    return false;
  })) << tool.Err();
  EXPECT_EQ(Content(Path("big.dat")), mine);
  tool.Signal(SIGINT);  // once
  // Status 1 means that the tool handled the signal and left by itself; had SIGINT simply killed
  // it, or had it kept running, Wait would give -1.
  EXPECT_EQ(tool.Wait(10000), 1);
  EXPECT_TRUE(Has(tool.Err(), "2809")) << tool.Err();
  EXPECT_EQ(Content(Path("big.dat")), mine);
  // The partly written file must be gone as well, not just kept away from the user's name.
  EXPECT_EQ(LocalFiles(), (std::set<std::string>{"big.dat"}));
  sim.Signal(SIGTERM);
  sim.Wait();
}

TEST_F(CliTransfer, TraceShowsWhatTheLibraryDroppedAndWhy) {
  const uint16_t port = simtest::FreePort();
  // The file's first packet never comes: its others go nowhere.
  Program sim({HEXLANE_SIM_PATH, "--connect", "127.0.0.1:" + std::to_string(port), "--wait", "20", "--root",
               Path("wifi").string(), "--drop-seq", "1", "--fault-cmd", "8"},
              dir_.path() / "simlog");
  // The file has to be in place before the tool starts, since the pull asks for it at once.
  fs::create_directories(Path("wifi") / "0");
  WriteBytes(Path("wifi") / "0" / "BIG.DAT", 3000, 5);
  Program tool(
      {HEXLANE_CLI_PATH, "--wifi", std::to_string(port) + "@127.0.0.1", "--trace", "pull", "BIG.DAT", "big.dat"},
      dir_.path());
  EXPECT_EQ(tool.Wait(20000), 1);
  const std::string err = tool.Err();
  // The 3000-byte file travels as three packets. With the first one dropped, number 2 arrives
  // without the start of its message, and the trace must name it together with the reason. The
  // text after the colon is not checked.
  EXPECT_TRUE(Has(err,
                  " trace drop link 0x9001 data cmd   8 tag 0001 total 3 seq 2 attempt 0 len 1041 (the first "
                  "packet of its message never came): "))
      << err;
  EXPECT_TRUE(Has(err, "error 2812")) << err;
  // A pull that failed must not leave a partial file under the target's name.
  EXPECT_FALSE(fs::exists(Path("big.dat")));
  sim.Signal(SIGTERM);
  sim.Wait();
}

TEST_F(CliTransfer, LiveDisplayOfACancelledPullStopsShortOfDoneWithoutAWaitingNotice) {
  const uint16_t port = simtest::FreePort();
  Program sim({HEXLANE_SIM_PATH, "--connect", "127.0.0.1:" + std::to_string(port), "--wait", "20", "--serve", "--root",
               Path("wifi").string(), "--stop-before-last", "--fault-cmd", "8"},
              dir_.path() / "simlog");
  fs::create_directories(Path("wifi") / "0");
  WriteBytes(Path("wifi") / "0" / "BIG.DAT", 20000, 5);
  hxsim::PtyPair pty;
  std::string error;
  ASSERT_TRUE(hxsim::OpenPty(&pty, &error)) << error;
  winsize wide{};
  wide.ws_col = 200;  // the whole line, file name and all
  wide.ws_row = 24;
  // Set before the tool starts, so that already the first line it draws is laid out for 200
  // columns.
  ioctl(pty.master, TIOCSWINSZ, &wide);
  Program tool({HEXLANE_CLI_PATH, "--wifi", std::to_string(port) + "@127.0.0.1", "pull", "BIG.DAT", "big.dat"},
               dir_.path(), pty.slave);
  // The tool has its own copy of this end. While the test kept one open too, the master side would
  // not notice that the tool had gone.
  close(pty.slave);
  std::string screen;
  // Takes what the tool has drawn so far and returns: poll with a timeout of 0 does not wait, so
  // this can be called again and again from Eventually.
  auto drain = [&] {
    char buf[4096];
    for (pollfd p{pty.master, POLLIN, 0}; poll(&p, 1, 0) > 0 && (p.revents & POLLIN);) {
      const ssize_t n = read(pty.master, buf, sizeof buf);
      if (n <= 0) break;
      screen.append(buf, static_cast<size_t>(n));
    }
  };
  ASSERT_TRUE(Eventually([&] {
    drain();
    return Has(screen, "pull BIG.DAT ");
  })) << screen;
  // Longer than the tool waits before it says it is waiting for the terminal.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  tool.Signal(SIGINT);
  EXPECT_EQ(tool.Wait(10000), 1);
  // What the tool wrote between the signal and its exit is still in the pty and has to be fetched
  // before the master is closed.
  drain();
  close(pty.master);
  const size_t end = screen.find("error 2809");
  ASSERT_NE(end, std::string::npos) << screen;
  const std::string last = screen.substr(0, end);
  // Each redraw begins with a carriage return, so what follows the last one before the error is
  // the final state of the line. If there were none, rfind gives npos, npos + 1 is 0, and the
  // whole text is taken.
  const std::string line = last.substr(last.rfind('\r') + 1);
  // rfind with position 0 looks only at the start of the line, so this is a "starts with" test.
  EXPECT_EQ(line.rfind("pull BIG.DAT ", 0), 0u) << "the last line drawn: " << line;
  EXPECT_FALSE(Has(line, "100%")) << "the last line drawn: " << line;
  EXPECT_FALSE(Has(screen, "waiting for the terminal")) << screen;
  sim.Signal(SIGTERM);
  sim.Wait();
}

TEST_F(CliTransfer, CtrlCCancelsAPullFromATerminalThatNeverAnswers) {
  const uint16_t port = simtest::FreePort();
  Program sim({HEXLANE_SIM_PATH, "--connect", "127.0.0.1:" + std::to_string(port), "--wait", "20", "--serve", "--root",
               Path("wifi").string(), "--silent", "8"},
              dir_.path() / "simlog");
  Program tool({HEXLANE_CLI_PATH, "--wifi", std::to_string(port) + "@127.0.0.1", "pull", "BIG.DAT", "big.dat"},
               dir_.path());
  // The new file beside the target is made before the request goes out.
  ASSERT_TRUE(Eventually([&] { return !LocalFiles().empty(); })) << tool.Err();
  // The local file appears before the request is sent. The pause lets the request go out, so that
  // the signal meets the tool while it waits for an answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tool.Signal(SIGINT);
  // Well before the 17 s the library would wait for the first packet.
  EXPECT_EQ(tool.Wait(8000), 1);
  EXPECT_TRUE(Has(tool.Err(), "error 2809")) << tool.Err();
  // There was no big.dat before, so after the cancel the folder must hold no file at all.
  EXPECT_EQ(LocalFiles(), std::set<std::string>{});
  sim.Signal(SIGTERM);
  sim.Wait();
}

TEST_F(CliTransfer, CtrlCCancelsAPush) {
  const uint16_t port = simtest::FreePort();
  // Every block's acknowledgement comes late, so the push takes seconds.
  Program sim({HEXLANE_SIM_PATH, "--connect", "127.0.0.1:" + std::to_string(port), "--wait", "20", "--serve", "--root",
               Path("wifi").string(), "--delay", "9:100"},
              dir_.path() / "simlog");
  // At 100 KiB the push has many blocks to send, and each late acknowledgement adds to the time in
  // which it can be cancelled.
  WriteBytes(Path("a.dat"), 100 * 1024, 6);
  Program tool({HEXLANE_CLI_PATH, "--wifi", std::to_string(port) + "@127.0.0.1", "push", "a.dat", "A.DAT"},
               dir_.path());
  // The terminal collects the push under ".~A.DAT". Once that name shows, the transfer is under
  // way, and A.DAT itself must not appear after the cancel.
  ASSERT_TRUE(Eventually([&] { return fs::exists(Path("wifi") / "0" / ".~A.DAT"); })) << tool.Err();
  tool.Signal(SIGINT);
  EXPECT_EQ(tool.Wait(10000), 1);
  EXPECT_TRUE(Has(tool.Err(), "2809")) << tool.Err();
  EXPECT_FALSE(fs::exists(Path("wifi") / "0" / "A.DAT"));
  sim.Signal(SIGTERM);
  sim.Wait();
}

}  // namespace

namespace {

// The columns a line takes on the screen (UTF-8 characters).
size_t Columns(const std::string& s) {
  size_t n = 0;
  // In UTF-8 the bytes that continue a character have the form 10xxxxxx, so only the others are
  // counted. A character of the three bytes E2 80 A6 thus adds 1, not 3.
  for (char ch : s) n += (ch & 0xC0) != 0x80;
  return n;
}

// The lines the display drew, each redraw on its own.
std::vector<std::string> Redraws(const std::string& screen) {
  std::vector<std::string> lines;
  size_t at = 0;
  // Text before the first carriage return is no redraw and is skipped. From "\rpush
  // 10%\x1b[K\rpush 20%\n" the result is "push 10%" and "push 20%".
  while ((at = screen.find('\r', at)) != std::string::npos) {
    ++at;
    const size_t end = screen.find_first_of("\r\n", at);
    std::string line = screen.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The escape sequence clears the rest of the line and takes no column, so it must not count
    // towards the width.
    const size_t clear = line.find("\x1b[K");
    if (clear != std::string::npos) line.erase(clear);
    // A carriage return directly before a line feed leaves nothing between the two; that is the
    // end of a line, not a redraw.
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Adds to CliTransfer one simulator that serves every run of a test, and a source file whose path
// is too long for a narrow screen. The simulator's late acknowledgements stretch the push enough
// for several redraws to happen.
class CliProgress : public CliTransfer {
 protected:
  void SetUp() override {
    // Every block's acknowledgement comes late, so a push takes about a second.
    sim_ = std::make_unique<Program>(
        std::vector<std::string>{HEXLANE_SIM_PATH, "--connect", "127.0.0.1:" + std::to_string(port_), "--wait", "20",
                                 "--serve", "--root", Path("wifi").string(), "--delay", "9:15"},
        dir_.path() / "simlog");
    fs::create_directories(Path("a long folder name") / "with more inside");
    WriteBytes(Path("a long folder name") / "with more inside" / "inventory-2026.dat", 64 * 1024, 9);
  }
  void TearDown() override {
    sim_->Signal(SIGTERM);
    sim_->Wait();
  }
  // The list begins with the program's path, as Program needs it. Run puts that path in front
  // itself, so a caller of Run has to remove the first entry.
  std::vector<std::string> Push() const {
    return {HEXLANE_CLI_PATH,
            "--wifi",
            std::to_string(port_) + "@127.0.0.1",
            "push",
            "a long folder name/with more inside/inventory-2026.dat",
            "INV.DAT"};
  }
  // Set while the fixture is constructed, so the simulator in SetUp and the tool in Push get the
  // same port.
  const uint16_t port_ = simtest::FreePort();
  std::unique_ptr<Program> sim_;
};

TEST_F(CliProgress, TheLiveLineFitsTheScreenAndSpeaksTheToolsWords) {
  // The line may fill one column less than the screen has. A width of 60 gives 59 even though
  // COLUMNS says 200; with no width from the screen, COLUMNS=40 gives 39; with neither, 80 columns
  // are assumed and 79 may be used.
  struct Case {
    unsigned short cols;  // what the screen says of its width (0: nothing)
    const char* columnsEnv;
    size_t width;
  } cases[] = {{60, "200", 59}, {0, "40", 39}, {0, nullptr, 79}};
  for (const Case& c : cases) {
    // The tool inherits this process's environment through fork, so the variable has to be set or
    // removed before the Program is made.
    if (c.columnsEnv)
      setenv("COLUMNS", c.columnsEnv, 1);
    else
      unsetenv("COLUMNS");
    hxsim::PtyPair pty;
    std::string error;
    ASSERT_TRUE(hxsim::OpenPty(&pty, &error)) << error;
    winsize size{};
    size.ws_col = c.cols;
    size.ws_row = 24;
    ioctl(pty.master, TIOCSWINSZ, &size);
    Program tool(Push(), dir_.path(), pty.slave);
    close(pty.slave);
    std::string screen;
    char buf[4096];
    // Reads all the while the tool runs. If the output were left for later, a full pty could block
    // the tool in its write, and it would never end.
    for (;;) {
      pollfd p{pty.master, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) break;
      const ssize_t n = read(pty.master, buf, sizeof buf);
      if (n <= 0) break;  // the tool has gone and closed its side
      screen.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(tool.Wait(), 0) << screen;
    close(pty.master);
    const std::vector<std::string> lines = Redraws(screen);
    // With fewer redraws the checks on each line would show little about a display that moves.
    ASSERT_GE(lines.size(), 3u) << c.width << ": " << screen;
    for (const std::string& line : lines) {
      EXPECT_LE(Columns(line), c.width) << line;
      EXPECT_EQ(line.rfind("push ", 0), 0u) << line;
    }
    EXPECT_TRUE(Has(lines.back(), "100%")) << lines.back();
    EXPECT_TRUE(Has(lines.back(), "2026.dat [")) << "a name cut keeps its end: " << lines.back();
  }
  // The variable would otherwise stay set for the tests that run after this one in the same
  // process.
  unsetenv("COLUMNS");
}

TEST_F(CliProgress, IntoAFileALineNowAndThenAndNoneWithNoProgress) {
  // Asks for a line every 0.2 seconds. The push takes about a second, so at least two lines fit
  // in, as checked below.
  setenv("HEXLANE_PROGRESS_EVERY", "0.2", 1);
  std::string out, err;
  std::vector<std::string> args = Push();
  args.erase(args.begin());
  EXPECT_EQ(Run(args, &out, &err), 0) << err;
  // Standard error is a file here, so the tool must print whole lines and not redraw one in place.
  EXPECT_EQ(err.find('\r'), std::string::npos) << err;
  EXPECT_TRUE(std::regex_search(err, std::regex("(^|\n)push a long folder name/with more inside/inventory-2026\\.dat: "
                                                "[0-9]+%, [0-9.]+ KiB/s")))
      << err;
  EXPECT_GE(std::count(err.begin(), err.end(), '\n'), 2) << err;

  args.push_back("--no-progress");
  EXPECT_EQ(Run(args, &out, &err), 0) << err;
  EXPECT_EQ(err, "");
  unsetenv("HEXLANE_PROGRESS_EVERY");
}

}  // namespace
