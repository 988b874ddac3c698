// The simulator over real links: a stream pair, a pty opened by its device
// path, a TCP connection from a chosen source address, and the hexlane-sim
// program itself (on Windows the stream pair alone: no ptys, no fork).
#include "sim/session.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>

#include "support/stream_pair.h"
#include "tests/sim/sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using simtest::Counted;
using simtest::Disk;
using simtest::Request;

// Reads whole packets from fd until count have arrived or timeoutMs passes.
std::vector<std::vector<uint8_t>> ReadPackets(int fd, size_t count, int timeoutMs = 10000) {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> buf;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Returns early with fewer packets on a timeout or a closed link, so callers check the size. It
  // can also return more than count, when one read brings several.
  while (packets.size() < count) {
    // The time limit covers the whole call, so each read gets only what remains of it.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    uint8_t chunk[4096];
    const long n = hxtest::ReceiveSome(fd, chunk, sizeof chunk, static_cast<int>(left));
    if (n <= 0) break;
    buf.insert(buf.end(), chunk, chunk + n);
    // The first two bytes hold the packet's length, header included. They must be there before
    // they are read, and a packet is cut off only when it is complete. A partial one stays in buf
    // for the next read.
    while (buf.size() >= 2 && buf.size() >= hx::GetU16(buf.data())) {
      const size_t len = hx::GetU16(buf.data());
      packets.emplace_back(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len));
      buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len));
    }
  }
  return packets;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) { return hxtest::SendAll(fd, bytes); }

// True when the peer closes fd within timeoutMs.
bool SeesClose(int fd, int timeoutMs = 10000) {
  uint8_t b;
  // Only a read of 0 means closed. A byte that arrives, or a timeout, gives false.
  return hxtest::ReceiveSome(fd, &b, 1, timeoutMs) == 0;
}

// Runs a terminal behind a real session on one end of a stream pair, while the test plays the host
// on the other. Tests call Start themselves, since the fault and traffic plans have to be set
// before the terminal is built.
class SimSession : public ::testing::Test {
 protected:
  void Start(hxsim::FaultPlan faults = {}, hxsim::TrafficPlan traffic = {}) {
    hxsim::TerminalConfig cfg;
    cfg.root = dir_.path();
    cfg.faults = faults;
    cfg.traffic = traffic;
    term_ = std::make_unique<hxsim::Terminal>(cfg);
    ASSERT_TRUE(term_->Prepare(nullptr));
    int sv[2];
    ASSERT_TRUE(hxtest::StreamPair(sv));
    host_ = sv[0];
    // The session works on the fixture's terminal and takes over sv[1]; the test closes just its
    // own end. The terminal must outlive the session, which is why term_ is declared before
    // session_.
    session_ = hxsim::Session::Start(*term_, sv[1]);
  }
  void TearDown() override {
    // The session ends first, while the host's end is still open.
    session_.reset();
    hxtest::CloseEnd(host_);
  }

  simtest::TempDir dir_;
  std::unique_ptr<hxsim::Terminal> term_;
  std::unique_ptr<hxsim::Session> session_;
  int host_ = -1;
};

TEST_F(SimSession, SplitsTheStreamByLengthWhateverTheWrites) {
  Start();
  auto both = Request(16);
  const auto mk = Request(4, Counted("NEW"));
  both.insert(both.end(), mk.begin(), mk.end());
  // The session must find the border between the two requests from their length fields alone.
  ASSERT_TRUE(WriteAll(host_, both));  // two requests in one write
  auto got = ReadPackets(host_, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0][3], 16);
  EXPECT_EQ(got[1][3], 4);
  EXPECT_EQ(got[1][17], 0);

  const auto info = Request(17);
  // Five bytes include the length but not the whole header, so the session has to keep them and
  // wait for the rest.
  ASSERT_TRUE(WriteAll(host_, std::vector<uint8_t>(info.begin(), info.begin() + 5)));
  // The pause lets the first piece be read by itself. Without it both writes could arrive as one.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(WriteAll(host_, std::vector<uint8_t>(info.begin() + 5, info.end())));
  got = ReadPackets(host_, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 17u + 160);
}

TEST_F(SimSession, GarbageLengthsAreDroppedAndLaterRequestsOfAnySizeServed) {
  Start();
  ASSERT_TRUE(WriteAll(host_, {0x03, 0x00, 0xFF, 0xFF}));  // a length below the header size
  // Gives the session time to read and drop the bad bytes before the request arrives, so that they
  // aren't taken as one piece.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(WriteAll(host_, Request(16)));
  auto got = ReadPackets(host_, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][3], 16);
  // The largest request the host builds: a 4181-byte path in a 4200-byte packet.
  const auto big = Request(4, Counted(std::string(4181, 'A')));
  // 17 header bytes, 2 that Counted adds and 4181 of path.
  ASSERT_EQ(big.size(), 4200u);
  ASSERT_TRUE(WriteAll(host_, big));
  got = ReadPackets(host_, 1);
  ASSERT_EQ(got.size(), 1u);
  // The path is refused, but an answer about the path shows that the whole packet was read as one
  // request.
  EXPECT_EQ(got[0][17], hxsim::kStatusBadPath);
}

TEST_F(SimSession, CloseAfterFaultClosesTheLinkMidListing) {
  fs::create_directory(dir_.path() / "0");
  // A hundred names make a listing longer than two packets, so the close falls in the middle of
  // it.
  for (int i = 0; i < 100; ++i) simtest::WriteFile(dir_.path() / "0" / simtest::NumberedName("F", 1000 + i), 1);
  hxsim::FaultPlan f;
  f.closeAfterPackets = 2;
  Start(f);
  ASSERT_TRUE(WriteAll(host_, Request(2, Counted(""))));
  // Asks for more than the fault lets through, so a third packet would be noticed.
  EXPECT_EQ(ReadPackets(host_, 4, 300).size(), 2u);
  EXPECT_TRUE(session_->WaitEnded(1000));
}

TEST_F(SimSession, EachLinkGetsItsOwnCloseAfterCount) {
  hxsim::FaultPlan f;
  f.closeAfterPackets = 1;
  Start(f);
  for (int link = 0; link < 2; ++link) {
    if (link == 1) {  // the same terminal on a new link, as --serve runs it
      // The old session must be gone before the terminal gets a new link.
      session_.reset();
      hxtest::CloseEnd(host_);
      int sv[2];
      ASSERT_TRUE(hxtest::StreamPair(sv));
      host_ = sv[0];
      session_ = hxsim::Session::Start(*term_, sv[1]);
    }
    ASSERT_TRUE(WriteAll(host_, Request(16)));
    // With a count carried over from the first link, the second would close without an answer.
    EXPECT_EQ(ReadPackets(host_, 1).size(), 1u) << link;
    EXPECT_TRUE(session_->WaitEnded(1000)) << link;
  }
}

TEST_F(SimSession, StopEndsASessionWaitingOutADelay) {
  hxsim::FaultPlan f;
  // Answers to code 16 are held back for a minute, far longer than the test may take.
  f.delayMs = {{16, 60000}};
  Start(f);
  ASSERT_TRUE(WriteAll(host_, Request(16)));
  // Time for the session to read the request and begin its wait. Otherwise Stop might end it
  // before the delay was reached.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto t0 = std::chrono::steady_clock::now();
  session_->Stop();
  EXPECT_TRUE(session_->WaitEnded(1000));
  // Stop has to break into the wait and not sit it out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  // The host sees the close itself. A late answer would bring a byte, and the check would fail.
  EXPECT_TRUE(SeesClose(host_));
}

TEST_F(SimSession, FirmwareEndsWithTheFinalPacketAfterTheInstallationTime) {
  hxsim::FaultPlan f;
  f.installMs = 120;
  f.installStatus = 0;
  Start(f);
  const std::vector<uint8_t> image(1500, 0x42);
  const auto t0 = std::chrono::steady_clock::now();
  // 1500 bytes make two blocks, and each is acknowledged before the next is sent.
  for (const auto& p : hx::BuildMessage(23, image.data(), image.size())) {
    ASSERT_TRUE(WriteAll(host_, p));
    const auto ack = ReadPackets(host_, 1);
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0][2], hx::kClassAck);
    EXPECT_EQ(ack[0][17], 0);
  }
  // The terminal keeps answering while it installs.
  ASSERT_TRUE(WriteAll(host_, Request(16)));
  auto got = ReadPackets(host_, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][3], 16);
  // The same code 23 comes a second time, now as a data packet the terminal sends by itself.
  got = ReadPackets(host_, 1);
  ASSERT_EQ(got.size(), 1u);
  // The clock started before the first block, so the elapsed time covers the 120 ms of
  // installation. The bound is 110 to allow for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(110));
  EXPECT_EQ(got[0][2], hx::kClassData);
  EXPECT_EQ(got[0][3], 23);
  // The header and one byte, the installStatus from the plan.
  EXPECT_EQ(got[0].size(), 18u);
  EXPECT_EQ(got[0][17], 0);
  EXPECT_EQ(term_->FirmwareImage(), image);
}

TEST_F(SimSession, StopEndsASessionWithPacketsStillDue) {
  hxsim::FaultPlan f;
  // Ten minutes, so the final packet is certainly still waiting when Stop is called.
  f.installMs = 600000;
  Start(f);
  const std::vector<uint8_t> image(10, 1);
  ASSERT_TRUE(WriteAll(host_, hx::BuildPacket(23, image.data(), image.size())));
  // This is the acknowledgement of the single block; the installation result is what stays due.
  EXPECT_EQ(ReadPackets(host_, 1).size(), 1u);
  const auto t0 = std::chrono::steady_clock::now();
  session_->Stop();
  EXPECT_TRUE(session_->WaitEnded(1000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST_F(SimSession, MessagesOnATimerAndOnRequestComeBetweenTheAnswers) {
  hxsim::TrafficPlan t;
  t.messageEveryMs = 30;
  t.messageCount = 2;
  t.timedMessage.text1 = "T";
  Start({}, t);
  hxsim::MessageSpec m;
  m.text1 = "REQ";
  m.data = std::vector<uint8_t>(1500, 'd');
  // The 1500 bytes and the 43-byte head make 1543, one full block and one of 519.
  term_->SendMessage(m);  // two packets
  ASSERT_TRUE(WriteAll(host_, Request(16)));
  const auto got = ReadPackets(host_, 5);
  ASSERT_EQ(got.size(), 5u);
  int messages = 0, answers = 0;
  for (const auto& p : got) {
    // The order isn't checked, because the timer, the request and the answer run against each
    // other. Only the counts are fixed: two timed messages, two blocks of the requested one, and
    // one answer.
    messages += p[3] == 22 && p[2] == hx::kClassData;
    answers += p[3] == 16;
  }
  EXPECT_EQ(messages, 4);
  EXPECT_EQ(answers, 1);
  // 150 ms is five intervals, enough for a third timed message to show up if the count were
  // ignored.
  EXPECT_TRUE(ReadPackets(host_, 1, 150).empty());  // the timer has run out
}

TEST_F(SimSession, ChannelDataIsAcknowledgedThenSentBack) {
  hxsim::TrafficPlan t;
  t.echoChannels = true;
  Start({}, t);
  std::vector<uint8_t> data(2100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  for (const auto& p : hx::BuildMessage(163, data.data(), data.size())) ASSERT_TRUE(WriteAll(host_, p));
  // 2100 bytes travel as 1024, 1024 and 52, so three acknowledgements and three echoed blocks come
  // back.
  const auto got = ReadPackets(host_, 6);
  ASSERT_EQ(got.size(), 6u);
  std::vector<uint8_t> back;
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(got[i][3], 163);
    // The blocks were sent without waiting for answers, yet no echo may come before the last
    // acknowledgement, because the terminal echoes the complete data.
    EXPECT_EQ(got[i][2], i < 3 ? hx::kClassAck : hx::kClassData) << i;
    if (i >= 3) back.insert(back.end(), got[i].begin() + 17, got[i].end());
  }
  EXPECT_EQ(back, data);
}

TEST_F(SimSession, PeerCloseEndsTheSession) {
  Start();
  hxtest::CloseEnd(host_);
  // Marks the end as closed, so that TearDown doesn't close the same number again.
  host_ = -1;
  EXPECT_TRUE(session_->WaitEnded(1000));
}

#ifndef _WIN32

TEST(SimPty, ServesTheHostThroughTheSlaveDevicePath) {
  simtest::TempDir dir;
  hxsim::TerminalConfig cfg;
  cfg.root = dir.path();
  hxsim::Terminal term(cfg);
  ASSERT_TRUE(term.Prepare(nullptr));
  hxsim::PtyPair pty;
  std::string err;
  ASSERT_TRUE(hxsim::OpenPty(&pty, &err)) << err;
  auto session = hxsim::Session::Start(term, pty.master);
  // O_NOCTTY keeps the device from becoming the test runner's controlling terminal.
  const int host = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(host, 0) << pty.path;
  // Bytes a line discipline would change (^C, ^D) must pass untouched.
  ASSERT_TRUE(WriteAll(host, Request(4, Counted("X\x03\x04"))));
  auto got = ReadPackets(host, 1);
  ASSERT_EQ(got.size(), 1u);
  // A bad-path status means the request arrived complete. Had ^C or ^D been swallowed, the packet
  // would be shorter than its length and no answer would come.
  EXPECT_EQ(got[0][17], hxsim::kStatusBadPath);
  ASSERT_TRUE(WriteAll(host, Request(1, Disk(0))));
  got = ReadPackets(host, 1);
  ASSERT_EQ(got.size(), 1u);
  // The header and eight bytes, the first four of which hold 65536.
  EXPECT_EQ(got[0].size(), 25u);
  EXPECT_EQ(hx::GetU32(got[0].data() + 17), 65536u);
  close(host);
  session.reset();
  // OpenPty also hands out an open slave end, which the test closes after the session has ended.
  close(pty.slave);
}

TEST(SimTcp, ConnectsFromTheChosenSourceAddress) {
  const int lst = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(lst, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at 0, so the system picks a free one, and getsockname below reads it back.
  ASSERT_EQ(bind(lst, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(lst, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(lst, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const uint16_t port = ntohs(addr.sin_port);

  std::string err;
  // The connection is completed by the listen queue, so one thread can connect first and accept
  // afterwards.
  const int fd = hxsim::ConnectTcp("127.0.0.1", port, "127.0.0.5", &err);
  ASSERT_GE(fd, 0) << err;
  struct sockaddr_in peer = {};
  len = sizeof peer;
  const int acc = accept(lst, reinterpret_cast<sockaddr*>(&peer), &len);
  ASSERT_GE(acc, 0);
  char text[INET_ADDRSTRLEN];
  EXPECT_STREQ(inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text), "127.0.0.5");
  close(acc);
  close(fd);
  // The listener is still open here, so the failure comes from the source address alone.
  EXPECT_LT(hxsim::ConnectTcp("127.0.0.1", port, "not-an-address", &err), 0);
  close(lst);
  EXPECT_LT(hxsim::ConnectTcp("127.0.0.1", port, "", &err), 0);  // nobody listens any more
  EXPECT_FALSE(err.empty());
}

TEST(SimProgram, PtyModePrintsTheDeviceAndAnswersUntilSignalled) {
  simtest::TempDir dir;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string root = dir.path().string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The program's standard output goes into the pipe, where the parent reads the device path.
    dup2(out[1], 1);
    close(out[0]);
    execl(HEXLANE_SIM_PATH, HEXLANE_SIM_PATH, "--pty", "--protocol", "3.-2", "--root", root.c_str(),
          static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves without running the exit handlers and buffers
    // copied from the test runner.
    _exit(127);
  }
  // With this copy of the write end still open, the read below would never see the end of the pipe
  // if the program died.
  close(out[1]);
  std::string path;
  char c;
  struct pollfd pfd = {out[0], POLLIN, 0};
  while (poll(&pfd, 1, 1500) > 0 && read(out[0], &c, 1) == 1 && c != '\n') path += c;
  close(out[0]);
  const int host = open(path.c_str(), O_RDWR | O_NOCTTY);
  EXPECT_GE(host, 0) << path;
  // Plain ifs instead of ASSERT, which would return from the test and skip the kill and waitpid at
  // the end.
  if (host >= 0) {
    EXPECT_TRUE(WriteAll(host, Request(16)));
    const auto got = ReadPackets(host, 1);
    EXPECT_EQ(got.size(), 1u);
    if (got.size() == 1) {
      EXPECT_EQ(got[0][17], 3);
      // The minor version is a signed byte: -2 travels as 0xFE.
      EXPECT_EQ(static_cast<int8_t>(got[0][18]), -2);
    }
    close(host);
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "1"));
  kill(pid, SIGTERM);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  // SIGTERM is the normal way to end the simulator, so it must exit with 0 and not die of the
  // signal.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// A listener for the simulator program to connect to.
class Listener {
 public:
  // Binds to port 0 on the loopback address, so the system chooses the port and tests can run side
  // by side. If bind or listen fails, port() gives 0.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 16) == 0)
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  uint16_t port() const { return port_; }
  // The next connection and its peer address, or -1.
  int Accept(std::string* peer, int timeoutMs = 10000) {
    struct pollfd pfd = {fd_, POLLIN, 0};
    // A timeout gives 0 and an error -1; both end as -1 for the caller, with peer left unchanged.
    if (poll(&pfd, 1, timeoutMs) <= 0) return -1;
    struct sockaddr_in a = {};
    socklen_t len = sizeof a;
    const int c = accept(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    *peer = text;
    return c;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Starts the simulator with the given arguments and returns at once with its process id, or -1 if
// fork failed. Child takes the id and ends the process later.
pid_t Spawn(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(HEXLANE_SIM_PATH));
    // The pointers refer to the strings in args, which stay in place until execv replaces the
    // process.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int devnull = open("/dev/null", O_WRONLY);
    // The simulator's messages are thrown away. A test that needs them must fork for itself.
    dup2(devnull, 2);
    execv(HEXLANE_SIM_PATH, argv.data());
    _exit(127);
  }
  return pid;
}

// Stops the program at the end of a test however it ends, so that no
// simulator outlives it (holding the test runner's output open).
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    // After a failed fork pid_ is -1, and kill with -1 would signal every process the user may
    // signal.
    if (pid_ > 0) Stop();
  }
  pid_t pid() const { return pid_; }
  // Asks the program to end, waits until it has, and returns its exit code, or -1 if a signal
  // killed it. Setting pid_ to -1 keeps the destructor from stopping it a second time. Call it at
  // most once.
  int Stop() {
    kill(pid_, SIGTERM);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

 private:
  pid_t pid_;
};

TEST(SimProgram, ServeConnectsAgainAfterEachLinkFromConsecutiveAddresses) {
  Listener listener;
  simtest::TempDir dir;
  Child sim(Spawn({"--connect", "127.0.0.1:" + std::to_string(listener.port()), "--serve", "--count", "2", "--from",
                   "127.0.0.20", "--root", dir.path().string(), "--message", "HI,,SIGNALLED,abc"}));
  ASSERT_GT(sim.pid(), 0);
  std::set<std::string> peers, serials;
  // Which terminal connects next isn't fixed, so addresses and serials are gathered in sets and
  // compared at the end.
  for (int run = 0; run < 6; ++run) {  // three runs of the two terminals
    std::string peer;
    const int c = listener.Accept(&peer);
    ASSERT_GE(c, 0) << run;
    peers.insert(peer);
    ASSERT_TRUE(WriteAll(c, Request(17)));
    // The other terminal's message from SIGUSR1 may come first on its link.
    std::vector<uint8_t> info;
    // Two tries are enough: at most one message can come before the answer, as the signal is sent
    // once and the message fits one packet.
    for (int tries = 0; tries < 2 && info.empty(); ++tries)
      for (auto& p : ReadPackets(c, 1))
        if (p[3] == 17) info = p;
    ASSERT_EQ(info.size(), 17u + 160) << run;
    // The serial number starts at byte 20 of the information, after the 17-byte header, and ends
    // at a zero.
    serials.insert(std::string(reinterpret_cast<const char*>(info.data()) + 17 + 20));
    if (run == 0) {
      kill(sim.pid(), SIGUSR1);  // both terminals send the message; this one on this link
      const auto msg = ReadPackets(c, 1);
      ASSERT_EQ(msg.size(), 1u);
      EXPECT_EQ(msg[0][3], 22);
      // --message takes kind-less fields split by commas: two short texts, the second empty here,
      // then the long text, then the data. The long text is at byte 25 of the record.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(msg[0].data()) + 17 + 25), "SIGNALLED");
    }
    // Closing the link is what makes a serving terminal connect again.
    close(c);
  }
  EXPECT_EQ(peers, (std::set<std::string>{"127.0.0.20", "127.0.0.21"}));
  EXPECT_EQ(serials, (std::set<std::string>{"SIM0000001", "SIM0000002"}));
  // Each terminal has its own folder below the root, with the storage folders inside it.
  EXPECT_TRUE(fs::is_directory(dir.path() / "term2" / "0"));
  EXPECT_EQ(sim.Stop(), 0);
}

// Many terminals of one program log at once: each line comes out whole.
TEST(SimProgram, EachLogLineIsWrittenWhole) {
  Listener listener;
  simtest::TempDir dir;
  const std::string log = (dir.path() / "sim.log").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The log is standard error, so this test forks by itself: Spawn would send it to /dev/null.
    dup2(fd, 2);
    execl(HEXLANE_SIM_PATH, HEXLANE_SIM_PATH, "--connect", ("127.0.0.1:" + std::to_string(listener.port())).c_str(),
          "--serve", "--count", "24", "--from", "127.0.0.40", "--root", (dir.path() / "root").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Takes charge of the process right away, so a failed ASSERT below still stops it.
  Child sim(pid);
  // Every link closed at once: the terminals say so and connect again, together.
  for (int i = 0; i < 24 * 4; ++i) {
    std::string peer;
    const int c = listener.Accept(&peer);
    ASSERT_GE(c, 0) << i;
    close(c);
  }
  EXPECT_EQ(sim.Stop(), 0);
  std::ifstream in(log);
  // Only two sentences are allowed. The match covers the whole line, so two messages run together,
  // or a piece of one, fail it.
  const std::regex whole(
      "hexlane-sim: (connected to 127\\.0\\.0\\.1:[0-9]+ from 127\\.0\\.0\\.[0-9]+|"
      "the link to 127\\.0\\.0\\.1:[0-9]+ from 127\\.0\\.0\\.[0-9]+ closed; connecting again)");
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
  // 96 links were accepted, and each gives at least its "connected" line.
  EXPECT_GE(lines, 24 * 4);
}

TEST(SimProgram, CountPtysListedAsUsbTerminalsEachWithItsOwnStorage) {
  simtest::TempDir dir, usb;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(HEXLANE_SIM_PATH, HEXLANE_SIM_PATH, "--pty", "--count", "3", "--usb-dir", usb.path().c_str(), "--root",
          dir.path().c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Child sim(pid);
  close(out[1]);
  // Starts with one empty string that collects characters; each newline opens the next. After
  // three lines there are four strings, which ends the loop, and the empty last one is dropped
  // below.
  std::vector<std::string> paths(1);
  char c;
  struct pollfd pfd = {out[0], POLLIN, 0};
  // The poll keeps a program that prints too few lines from blocking the test for ever, since it
  // goes on running with the pipe open.
  while (paths.size() <= 3 && poll(&pfd, 1, 3000) > 0 && read(out[0], &c, 1) == 1) {
    if (c == '\n')
      paths.emplace_back();
    else
      paths.back() += c;
  }
  close(out[0]);
  paths.pop_back();
  ASSERT_EQ(paths.size(), 3u);
  std::set<std::string> serials;
  for (const auto& path : paths) {
    const int host = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(host, 0) << path;
    EXPECT_TRUE(WriteAll(host, Request(17)));
    const auto got = ReadPackets(host, 1);
    ASSERT_EQ(got.size(), 1u);
    serials.insert(std::string(reinterpret_cast<const char*>(got[0].data()) + 17 + 20));
    close(host);
  }
  EXPECT_EQ(serials, (std::set<std::string>{"SIM0000001", "SIM0000002", "SIM0000003"}));
  size_t links = 0;
  // symlink_status looks at the link itself. A status that followed it would report the device
  // behind it.
  for (const auto& e : fs::directory_iterator(usb.path())) links += fs::is_symlink(e.symlink_status());
  EXPECT_EQ(links, 3u);
  EXPECT_TRUE(fs::is_directory(dir.path() / "term3" / "1"));
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_TRUE(fs::is_empty(usb.path()));  // the links go with the simulator
}

TEST(SimProgram, OneServingSimulatorAnswersThreeToolRuns) {
  // The tool does the listening in this test, so the simulator starts while nobody answers on the
  // port and has to keep trying until each run opens it.
  const std::string port = std::to_string(simtest::FreePort());
  Child sim(Spawn({"--connect", "127.0.0.1:" + port, "--serve", "--from", "127.0.0.30", "--info", "2=SERVED01"}));
  ASSERT_GT(sim.pid(), 0);
  for (int run = 0; run < 3; ++run) {
    const std::string cmd = std::string(HEXLANE_CLI_PATH) + " --wifi " + port + "@127.0.0.1 --timeout 10 info 2>&1";
    std::string out;
    // popen runs the tool to its end; 2>&1 in the command puts its errors into out, where a
    // failure will show them.
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, p)) out += buf;
      const int st = pclose(p);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << run << ": " << out;
    }
    // The value given with --info must come back through the tool, so the answer is known to be
    // from this simulator.
    EXPECT_NE(out.find("SERVED01"), std::string::npos) << run << ": " << out;
  }
  EXPECT_EQ(sim.Stop(), 0);
}

TEST(SimProgram, UsageErrorsExit2) {
  // Besides malformed values there are limits (256 and 300 don't fit a byte, packet number, count
  // and interval can't be 0) and bad combinations: no link at all, two links at once, or --serve
  // with --pty.
  for (const char* args : {"--pty --refuse 4", "--pty --delay x:1", "--pty --info 9=X", "--connect nohost",
                           "--pty --service-id SHORT", "--pty --refuse-packet 9:1", "--pty --refuse-packet 9:0:3",
                           "--pty --refuse-packet 9:1:300", "--pty --install-status 256", "--pty --fault-cmd 300",
                           "--frobnicate", "", "--pty --connect 127.0.0.1:1", "--pty --serve", "--pty --message A,B",
                           "--pty --channel-reply 22:X", "--pty --count 0", "--pty --message-every 0"}) {
    const std::string cmd = std::string(HEXLANE_SIM_PATH) + " " + args + " >/dev/null 2>&1";
    const int st = system(cmd.c_str());
    // system returns a wait status, not an exit code, so it has to be unpacked first.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << args << " gave " << st;
  }
  const std::string help = std::string(HEXLANE_SIM_PATH) + " --help >/dev/null 2>&1";
  EXPECT_EQ(system(help.c_str()), 0);
  // Failing to reach the host is a failure, not a usage error.
  const std::string refused = std::string(HEXLANE_SIM_PATH) +
                              " --connect 127.0.0.1:" + std::to_string(simtest::FreePort()) + " >/dev/null 2>&1";
  // The port was free a moment ago and has no listener, so the connection is refused and the exit
  // code is 1.
  const int st = system(refused.c_str());
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
}

TEST(SimProgram, AScriptThatIsNotAReadableFileFailsNamingItsPath) {
  simtest::TempDir dir;
  const std::string folder = dir.path().string();
  const std::string missing = (dir.path() / "none.txt").string();
  // Three ways to fail: a folder, a name that doesn't exist, and a path that goes through
  // something that isn't a folder.
  for (const std::string& path : {folder, missing, std::string("/dev/null/x")}) {
    const std::string cmd = std::string(HEXLANE_SIM_PATH) + " --pty --script '" + path + "' 2>&1";
    std::string out;
    int st = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, p)) out += buf;
      st = pclose(p);
    }
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << path << " gave " << st << ": " << out;
    // The text after the last colon is the reason. It differs between the three cases, so only the
    // part before it is compared.
    EXPECT_NE(out.find("cannot read the script " + path + ": "), std::string::npos) << out;
    // One newline means one line of output, so no usage text or second message follows the error.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one sentence: " << out;
  }
}

#endif  // !_WIN32

}  // namespace
