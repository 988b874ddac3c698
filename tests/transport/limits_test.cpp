// Connections at the library's limits: those it cannot serve are closed at
// once and counted by reason (HXX_GetRefusedConnections), and the library
// goes on serving the others; terminals coming and going in rounds leave
// nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/app.h"
#include "hexlane/hexlane.h"
#include "link/refusals.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "protocol/receive_pool.h"
#include "protocol/timing.h"
#include "tests/transport/terminal_farm.h"
#include "tests/transport/transport_helpers.h"

namespace {

using hxtt::Bytes;

std::vector<int32_t> ListedLinks() {
  int32_t links[2000] = {};
  const int32_t n = HXX_ListWifiTerminals(links, nullptr, 2000);
  return std::vector<int32_t>(links, links + std::min<int32_t>(n, 2000));
}

int32_t OpenWifi(int* port) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    *port = hxtt::FreePort();
    const int32_t h = HX_OpenPort(3, *port, static_cast<int32_t>(hxtt::kLoopback), 0, 0, 0, 0, 0, 0);
    if (h != 0) return h;
  }
  return 0;
}

// True when the peer closed fd (the terminal saw its connection refused).
bool SeesEnd(int fd, int timeoutMs = hxtt::kPatienceMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return false;
  uint8_t b = 0;
  return ::recv(fd, &b, 1, MSG_DONTWAIT) == 0;
}

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    hx::SetTransport(&hxt::DefaultTransport());
    hx::SetTimeScale(30);
    hx::testing::ClearRefusals();
  }
  void TearDown() override {
    hx::testing::FailNextThreadStarts(0);
    HX_CloseAllPort();
    hx::SetTransport(nullptr);
    hx::SetTimeScale(1000);
  }
  int port_ = 0;
};

TEST_F(Limits, ThreadStartFailureRefusesThatConnectionOnly) {
  ASSERT_EQ(OpenWifi(&port_), hx::kWifiListenerHandle);
  hx::testing::FailNextThreadStarts(1);  // the next accepted terminal's receive thread
  const int refused = hxtt::Connect(port_, hxtt::kLoopback + 1);
  ASSERT_GE(refused, 0);
  EXPECT_TRUE(SeesEnd(refused)) << "closed at once, not left open unheard";
  int32_t counts[HX_REFUSED_REASONS] = {-1, -1, -1, -1};
  int32_t last = -1;
  EXPECT_EQ(HXX_GetRefusedConnections(counts, HX_REFUSED_REASONS, &last), 1);
  EXPECT_EQ(counts[HX_REFUSED_NO_THREAD], 1);
  EXPECT_EQ(counts[HX_REFUSED_NO_DESCRIPTOR] + counts[HX_REFUSED_NO_MEMORY] + counts[HX_REFUSED_TABLE_FULL], 0);
  EXPECT_EQ(last, HX_ERR_THREAD);
  EXPECT_TRUE(ListedLinks().empty());

  const int served = hxtt::Connect(port_, hxtt::kLoopback + 2);
  hxtt::TerminalFarm farm({served});
  ASSERT_TRUE(hxtt::WaitUntil([] { return ListedLinks().size() == 1; }));
  int32_t first = -99, second = 0;
  EXPECT_EQ(HX_GetPDTProtocolVer(ListedLinks()[0], &first, &second), 0);
  EXPECT_EQ(second, -1);
  ::close(refused);
  ::close(served);
}

TEST_F(Limits, TheListenerTakesNoReceiveWorkerAndATerminalOne) {
  ASSERT_EQ(OpenWifi(&port_), hx::kWifiListenerHandle);
  EXPECT_EQ(hx::ReceiveWorkers(), 0) << "the listener carries no data";
  const int fd = hxtt::Connect(port_, hxtt::kLoopback + 1);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(hxtt::WaitUntil([] { return ListedLinks().size() == 1; }));
  EXPECT_EQ(hx::ReceiveWorkers(), 1);
  {
    hxtt::TerminalFarm farm({fd});
    int32_t first = 0, second = 0;
    EXPECT_EQ(HX_GetPDTProtocolVer(ListedLinks()[0], &first, &second), 0);
  }
  ::close(fd);
}

// Context switches of each of the process's threads now, by thread id.
std::map<std::string, long> SwitchesByThread() {
  std::map<std::string, long> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::FILE* f = std::fopen((e.path() / "status").c_str(), "r");
    if (!f) continue;
    char line[256];
    long n = 0;
    while (std::fgets(line, sizeof line, f))
      if (std::strstr(line, "ctxt_switches:")) n += std::atol(std::strchr(line, ':') + 1);
    std::fclose(f);
    out[e.path().filename().string()] = n;
  }
  return out;
}

// Terminals share a few receive threads, and connected terminals that send
// nothing wake none of the library's threads.
TEST_F(Limits, IdleTerminalsShareAFewThreadsThatSleepUntilTheySend) {
  constexpr int kTerminals = 24;
  // The library's threads are the ones that come with the listener (a
  // sanitizer's own background thread, say, was there before).
  const auto preexisting = SwitchesByThread();
  ASSERT_EQ(OpenWifi(&port_), hx::kWifiListenerHandle);
  const int threadsBefore = hxtt::CountThreads();
  std::vector<int> fds;
  for (int i = 0; i < kTerminals; ++i) {
    fds.push_back(hxtt::Connect(port_, hxtt::kLoopback + 1 + static_cast<uint32_t>(i)));
    ASSERT_GE(fds.back(), 0);
  }
  ASSERT_TRUE(hxtt::WaitUntil([] { return ListedLinks().size() == kTerminals; })) << ListedLinks().size();
  EXPECT_LE(hxtt::CountThreads() - threadsBefore, hx::kReceiveWorkers) << "not a thread per terminal";
  hx::SleepMs(100);  // the accepts settle
  const auto before = SwitchesByThread();
  hx::SleepMs(1200);
  const auto after = SwitchesByThread();
  long woke = 0;
  for (const auto& [tid, n] : after)
    if (!preexisting.count(tid) && before.count(tid)) woke += n - before.at(tid);
#if !defined(__SANITIZE_THREAD__)  // its background thread, started with the first thread, wakes ten times a second
  EXPECT_EQ(woke, 0) << "idle threads were woken";
#endif
  {
    hxtt::TerminalFarm farm(fds);
    const std::vector<int32_t> links = ListedLinks();
    for (std::size_t i = 0; i < links.size(); ++i) {
      int32_t first = 0, second = 0;
      EXPECT_EQ(HX_GetPDTProtocolVer(links[i], &first, &second), 0);
      EXPECT_EQ(second, -1);
    }
  }
  for (int fd : fds) ::close(fd);
}

int HighestFd() {
  int highest = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(e.path().filename().string()));
  return highest;
}

bool ReadInts(int fd, int* values, int n) {
  return ::read(fd, values, sizeof(int) * static_cast<std::size_t>(n)) == static_cast<ssize_t>(sizeof(int) * n);
}

// The library in a child process with few descriptors left; this process
// plays the terminals. Those beyond the limit are refused (HX_ERR_NO_DESCRIPTOR)
// and see their connection end; the rest are served, and once ports close,
// new terminals are served again.
TEST_F(Limits, DescriptorLimitRefusesTheExtraTerminalsAndKeepsServing) {
#ifdef __SANITIZE_ADDRESS__
  // UBSan's type checks open a pipe to probe memory; with no descriptor left
  // they take every object for a broken one. The debug and tsan builds run it.
  GTEST_SKIP() << "the address sanitizer needs descriptors of its own";
#endif
  constexpr int kTerminals = 30;
  constexpr int kRoom = 8;  // descriptors the library may still open
  constexpr int kClosed = 3;
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  const int status = [&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(toParent[0]);
      ::close(toChild[1]);
      auto child = [&]() -> int {
        hxt::PosixTransport transport;
        hx::SetTransport(&transport);
        hx::SetTimeScale(1000);  // the full reply time: a loaded machine may answer slowly
        int port = 0;
        if (OpenWifi(&port) != hx::kWifiListenerHandle) return 10;
        const rlim_t cap = static_cast<rlim_t>(HighestFd() + 1 + 64);
        const rlimit limit{cap, cap};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 11;
        // Fill every free number below the limit, then give back exactly kRoom.
        std::vector<int> filler;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
        if (filler.size() < static_cast<std::size_t>(kRoom)) return 11;
        for (int i = 0; i < kRoom; ++i) {
          ::close(filler.back());
          filler.pop_back();
        }
        int ready[1] = {port};
        if (::write(toParent[1], ready, sizeof ready) != sizeof ready) return 12;
        int32_t counts[HX_REFUSED_REASONS] = {};
        int32_t last = 0;
        if (!hxtt::WaitUntil([&] {
              return static_cast<int>(ListedLinks().size()) + HXX_GetRefusedConnections(counts, 4, &last) == kTerminals;
            }))
          return 13;
        const std::vector<int32_t> served = ListedLinks();
        if (served.size() < static_cast<std::size_t>(kClosed) || counts[HX_REFUSED_NO_DESCRIPTOR] == 0) return 14;
        if (last != HX_ERR_NO_DESCRIPTOR ||
            counts[HX_REFUSED_NO_DESCRIPTOR] != kTerminals - static_cast<int>(served.size()))
          return 15;
        for (int32_t link : served) {
          int32_t first = 0, second = 0;
          if (HX_GetPDTProtocolVer(link, &first, &second) != 0 || second != -1) return 16;
        }
        // Ports close: their descriptors serve new terminals.
        for (int i = 0; i < kClosed; ++i)
          if (HX_ClosePort(served[static_cast<std::size_t>(i)]) != 0) return 17;
        int report[2] = {static_cast<int>(served.size()), counts[HX_REFUSED_NO_DESCRIPTOR]};
        if (::write(toParent[1], report, sizeof report) != sizeof report) return 18;
        int go[1];
        if (!ReadInts(toChild[0], go, 1)) return 19;
        // The closed ports' entries leave the table when their close is reported: wait for that too.
        const std::size_t expected = served.size() - kClosed + 2;
        if (!hxtt::WaitUntil([&] {
              const std::vector<int32_t> now = ListedLinks();
              return now.size() == expected && std::none_of(served.begin(), served.begin() + kClosed, [&](int32_t l) {
                       return std::find(now.begin(), now.end(), l) != now.end();
                     });
            }))
          return 20;
        for (int32_t link : ListedLinks()) {
          int32_t first = 0, second = 0;
          switch (HX_GetPDTProtocolVer(link, &first, &second)) {
            case 0:
              break;
            case HX_ERR_TIMEOUT:
              return 22;
            case HX_ERR_NO_PORT:
              return 23;
            case HX_ERR_LINK_LOST:
              return 24;
            case HX_ERR_BUSY:
              return 25;
            default:
              return 21;
          }
        }
        HX_CloseAllPort();
        hx::SetTransport(nullptr);
        return 0;
      };
      ::_exit(child());
    }
    // Each side keeps only its ends: a child that ends early closes the pipe.
    ::close(toParent[1]);
    ::close(toChild[0]);
    toParent[1] = toChild[0] = -1;
    int ready[1] = {0};
    int report[2] = {0, 0};
    std::vector<int> fds, more;
    int st = 0;
    bool ended = false;
    if (ReadInts(toParent[0], ready, 1)) {
      for (int i = 0; i < kTerminals; ++i) fds.push_back(hxtt::Connect(ready[0], hxtt::kLoopback + 1 + i));
      auto farm = std::make_unique<hxtt::TerminalFarm>(fds);
      std::unique_ptr<hxtt::TerminalFarm> farm2;
      if (ReadInts(toParent[0], report, 2)) {
        more = {hxtt::Connect(ready[0], hxtt::kLoopback + 100), hxtt::Connect(ready[0], hxtt::kLoopback + 101)};
        farm2 = std::make_unique<hxtt::TerminalFarm>(more);
        [[maybe_unused]] const ssize_t w = ::write(toChild[1], report, sizeof(int));
        ended = hxtt::WaitUntil([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, 2 * hxtt::kPatienceMs);
      }
      farm.reset();
      farm2.reset();
      // The refused terminals saw their connection end (so did the closed ports').
      int seen = 0;
      for (int fd : fds) seen += SeesEnd(fd, 0) ? 1 : 0;
      EXPECT_GE(seen, report[1]);
    }
    for (int fd : fds) ::close(fd);
    for (int fd : more) ::close(fd);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -2;
  }();
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
    if (fd >= 0) ::close(fd);
  EXPECT_EQ(status, 0) << "the child's step that failed (10 open ... 21-25 served again)";
}

// Terminals connect and leave in rounds of 200: every round all are served
// and all leave, and nothing piles up.
TEST_F(Limits, TwoHundredTerminalsComeAndGoInRounds) {
  constexpr int kTerminals = 200;
  const int fdsBefore = hxtt::CountFds();
  ASSERT_EQ(OpenWifi(&port_), hx::kWifiListenerHandle);
  const int threadsBefore = hxtt::CountThreads();
  for (int round = 0; round < 3; ++round) {
    std::vector<int> fds;
    for (int i = 0; i < kTerminals; ++i) {
      fds.push_back(hxtt::Connect(port_, hxtt::kLoopback + 1 + static_cast<uint32_t>(i)));
      ASSERT_GE(fds.back(), 0);
    }
    {
      hxtt::TerminalFarm farm(fds);
      ASSERT_TRUE(hxtt::WaitUntil([] { return ListedLinks().size() == kTerminals; })) << ListedLinks().size();
      const std::vector<int32_t> links = ListedLinks();
      for (std::size_t i = 0; i < links.size(); i += 37) {
        int32_t first = 0, second = 0;
        EXPECT_EQ(HX_GetPDTProtocolVer(links[i], &first, &second), 0);
      }
    }
    for (int fd : fds) ::close(fd);
    ASSERT_TRUE(hxtt::WaitUntil([] { return ListedLinks().empty(); })) << ListedLinks().size();
  }
  EXPECT_EQ(HXX_GetRefusedConnections(nullptr, 0, nullptr), 0);
  EXPECT_TRUE(hxtt::WaitUntil([&] { return hxtt::CountThreads() == threadsBefore; }))
      << hxtt::CountThreads() << " vs " << threadsBefore;
  EXPECT_EQ(HX_ClosePort(hx::kWifiListenerHandle), 0);
  EXPECT_TRUE(hxtt::WaitUntil([&] { return hxtt::CountFds() == fdsBefore; }))
      << hxtt::CountFds() << " vs " << fdsBefore;
}

}  // namespace
