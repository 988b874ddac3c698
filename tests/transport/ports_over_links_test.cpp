// The library's ports over real links: our transport installed, terminals
// played by scripted peers on loopback sockets and pty masters.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "api/app.h"
#include "hexlane/hexlane.h"
#include "protocol/timing.h"
#include "tests/transport/terminal_farm.h"
#include "tests/transport/transport_helpers.h"

namespace {

using hxtt::Bytes;
using hxtt::TerminalFarm;
using hxtt::Versions;

// A terminal: reads the host's packets and answers each with what reply() gives.
class ScriptedTerminal {
 public:
  using Reply = std::function<Bytes(const Bytes& request)>;
  // The thread starts in the body, once every member is initialized, so Run() never sees a
  // half-built object. The descriptor stays the caller's: this class reads and writes it but does
  // not close it.
  ScriptedTerminal(int fd, Reply reply) : fd_(fd), reply_(std::move(reply)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedTerminal() { Stop(); }
  // Returns once Run() has ended, so the caller may then close the descriptor without the thread
  // still using it. A second call is harmless: after the first join the thread is no longer
  // joinable, so the destructor can follow an explicit Stop().
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Counts whole packets, raised before the reply is made, so a host that has its answer already
  // finds its request counted.
  int Requests() const { return requests_.load(); }

 private:
  void Run() {
    Bytes stream;
    uint8_t buf[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 10 ms limit is what lets the loop look at stop_ again on a silent line; without it
      // Stop() could wait in join for ever.
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      stream.insert(stream.end(), buf, buf + n);
      // One read may bring part of a packet or several at once. Whole ones are taken off the
      // front, and the rest waits in stream for the next read.
      while (stream.size() >= 17) {
        // The length is in the first two bytes, low byte first, and counts the 17 header bytes
        // too: 0x11 0x04 gives 17 + 4 * 256 = 1041, a packet with 1024 data bytes.
        const std::size_t len = stream[0] | (stream[1] << 8);
        if (len < 17 || stream.size() < len) break;
        const Bytes request(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(len));
        stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(len));
        ++requests_;
        const Bytes answer = reply_(request);
        // An empty answer means the terminal stays silent, which lets a script ignore a request.
        if (!answer.empty()) hxtt::WriteAll(fd_, answer);
      }
    }
  }

  int fd_;
  Reply reply_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

class PortsOverLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    hx::SetTransport(&hxt::DefaultTransport());
    hx::SetTimeScale(30);  // replies within 510 ms (750 ms on a serial line)
  }
  void TearDown() override {
    // Ports close while the transport they run on is still installed. This also runs after a
    // failed ASSERT, so the next test does not inherit open ports.
    HX_CloseAllPort();
    hx::SetTransport(nullptr);
    hx::SetTimeScale(1000);
  }

  // Another process may take the free port before the library binds it, so a failed open is tried
  // again with a new number, up to 20 times. port_ keeps the last number tried, which the
  // terminals then connect to; 0 means no attempt succeeded.
  int32_t OpenWifi() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      port_ = hxtt::FreePort();
      const int32_t h = HX_OpenPort(3, port_, static_cast<int32_t>(hxtt::kLoopback), 0, 0, 0, 0, 0, 0);
      if (h != 0) return h;
    }
    return 0;
  }

  struct Terminal {
    int32_t link;
    std::string address;
  };
  // Addresses come back as text in slots of 20 bytes, so entry 2 starts at byte 40. The buffer is
  // static and shared by all calls, so only one thread may call this at a time; the strings
  // returned are copies and survive the next call.
  std::vector<Terminal> WifiTerminals() {
    int32_t links[300] = {};
    static char addresses[300 * 20];
    const int32_t n = HXX_ListWifiTerminals(links, addresses, 300);
    std::vector<Terminal> out;
    // The second bound keeps the loop inside both arrays should the count exceed the room given.
    for (int32_t i = 0; i < n && i < 300; ++i) out.push_back({links[i], addresses + 20 * i});
    return out;
  }

  int port_ = 0;
};

TEST_F(PortsOverLinks, WifiTerminalConnectsAnswersAndLeaves) {
  ASSERT_EQ(OpenWifi(), hx::kWifiListenerHandle) << HX_GetErrorCode();
  const int fd = hxtt::Connect(port_, 0x7F000005);
  ASSERT_GE(fd, 0);
  // The negative value checks that the version byte is taken as signed: unsigned, -2 would arrive
  // as 254.
  ScriptedTerminal terminal(fd, Versions(3, -2));
  ASSERT_TRUE(hxtt::WaitUntil([&] { return WifiTerminals().size() == 1; }));
  const Terminal t = WifiTerminals()[0];
  EXPECT_EQ(t.address, "127.0.0.5");
  EXPECT_GE(t.link, hxt::kFirstAcceptedHandle);

  int32_t first = 0, second = 0;
  ASSERT_EQ(HX_GetPDTProtocolVer(t.link, &first, &second), 0);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(second, -2);
  EXPECT_EQ(terminal.Requests(), 1) << "one request, sent once";

  // The terminal leaves: its port and its table entry go.
  terminal.Stop();
  ::close(fd);
  ASSERT_TRUE(hxtt::WaitUntil([&] { return WifiTerminals().empty(); }));
  // The table entry and the port are separate records, so each is waited for on its own before the
  // command below relies on the port being gone.
  EXPECT_TRUE(hxtt::WaitUntil([&] { return !hx::theApp().FindPort(t.link); }));
  EXPECT_EQ(HX_GetPDTProtocolVer(t.link, &first, &second), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_ClosePort(hx::kWifiListenerHandle), 0);
  EXPECT_EQ(HX_ClosePort(hx::kWifiListenerHandle), HX_ERR_NO_PORT);
}

// Each terminal answers on its own connection; closing the listener ends
// them all and leaves no descriptor or thread behind.
TEST_F(PortsOverLinks, ManyTerminalsEachOnItsOwnPort) {
  // Both counts are taken before the listener opens, so what the listener itself holds must be
  // released too.
  const int fdsBefore = hxtt::CountFds();
  const int threadsBefore = hxtt::CountThreads();
  ASSERT_EQ(OpenWifi(), hx::kWifiListenerHandle);
  constexpr int kTerminals = 20;
  std::vector<int> fds;
  std::vector<std::unique_ptr<ScriptedTerminal>> terminals;
  for (int i = 0; i < kTerminals; ++i) {
    fds.push_back(hxtt::Connect(port_, hxtt::kLoopback + 10 + static_cast<uint32_t>(i)));
    ASSERT_GE(fds.back(), 0);
    // Each terminal answers with its own index, so an answer that came over the wrong connection
    // would show as a wrong number.
    terminals.push_back(std::make_unique<ScriptedTerminal>(fds.back(), Versions(static_cast<int8_t>(i), -1)));
  }
  ASSERT_TRUE(hxtt::WaitUntil([&] { return WifiTerminals().size() == kTerminals; }));
  for (const Terminal& t : WifiTerminals()) {
    const int i = std::stoi(t.address.substr(t.address.rfind('.') + 1)) - 11;
    int32_t first = -99, second = 0;
    ASSERT_EQ(HX_GetPDTProtocolVer(t.link, &first, &second), 0) << t.address;
    EXPECT_EQ(first, i) << t.address;
  }
  EXPECT_EQ(HX_ClosePort(hx::kWifiListenerHandle), 0);
  // Checked without waiting: closing the listener must have emptied the table by the time it
  // returns.
  EXPECT_TRUE(WifiTerminals().empty());
  for (int fd : fds) {
    // The end of a connection stays readable even after the terminal's thread has read it, so this
    // poll and that thread can both see it.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, hxtt::kPatienceMs), 1);
  }
  // Destroying the terminals joins their threads, which must happen before the descriptors they
  // poll are closed.
  terminals.clear();  // each saw the end of its connection
  for (int fd : fds) ::close(fd);
  EXPECT_TRUE(hxtt::WaitUntil([&] { return hxtt::CountFds() == fdsBefore; }))
      << hxtt::CountFds() << " vs " << fdsBefore;
  // One thread more than at the start is accepted, since a sanitizer may have started a helper of
  // its own in the meantime.
  EXPECT_TRUE(hxtt::WaitUntil([&] { return hxtt::CountThreads() <= threadsBefore + 1; }))
      << hxtt::CountThreads() << " vs " << threadsBefore;
}

// 200 terminals at once from 127.0.0.2 and up: 200 ports and table entries,
// each on its own link (every fourth answers a command); when they leave, ports and entries go, and
// closing the listener leaves nothing behind.
TEST_F(PortsOverLinks, TwoHundredTerminalsPortsTableAndCleanClose) {
  constexpr int kTerminals = 200;
  const int fdsBefore = hxtt::CountFds();
  ASSERT_EQ(OpenWifi(), hx::kWifiListenerHandle);
  std::vector<int> fds;
  for (int i = 0; i < kTerminals; ++i) {
    fds.push_back(hxtt::Connect(port_, hxtt::kLoopback + 1 + static_cast<uint32_t>(i)));
    ASSERT_GE(fds.back(), 0) << i;
  }
  std::vector<Terminal> listed;
  ASSERT_TRUE(hxtt::WaitUntil([&] {
    // The last listing is kept outside the lambda, for the failure message and for looking up the
    // same links after the terminals have left.
    listed = WifiTerminals();
    return listed.size() == kTerminals;
  })) << listed.size();
  {
    // The farm starts only now, so the table had to fill before any terminal could answer. It ends
    // with this block, before the descriptors are closed.
    TerminalFarm farm(fds);
    std::set<int32_t> links;
    for (const Terminal& t : listed) {
      const int i = std::stoi(t.address.substr(t.address.rfind('.') + 1)) - 2;
      ASSERT_GE(i, 0);
      ASSERT_LT(i, kTerminals);
      EXPECT_TRUE(links.insert(t.link).second) << "one link per terminal";
      ASSERT_NE(hx::theApp().FindPort(t.link), nullptr) << t.address;
      if (i % 4 != 0) continue;  // a quarter of them answer a command, spread over the range
      int32_t first = -99, second = 0;
      ASSERT_EQ(HX_GetPDTProtocolVer(t.link, &first, &second), 0) << t.address;
      // The index travels as a signed byte, so from 128 on it comes back negative: terminal 196
      // answers 196 - 256 = -60.
      EXPECT_EQ(first, static_cast<int8_t>(i)) << t.address;
    }
  }
  for (int fd : fds) ::close(fd);
  EXPECT_TRUE(hxtt::WaitUntil([&] { return WifiTerminals().empty(); })) << WifiTerminals().size();
  // No wait here: once the table is empty, the ports must already be gone.
  for (const Terminal& t : listed) EXPECT_EQ(hx::theApp().FindPort(t.link), nullptr) << t.address;
  EXPECT_EQ(HX_ClosePort(hx::kWifiListenerHandle), 0);
  EXPECT_TRUE(hxtt::WaitUntil([&] { return hxtt::CountFds() == fdsBefore; }))
      << hxtt::CountFds() << " vs " << fdsBefore;
}

// A terminal that sends garbage first still gets its answer through, and
// one that hangs up instead of answering ends the command early.
TEST_F(PortsOverLinks, GarbageThenAnswerAndHangUpMidCommand) {
  ASSERT_EQ(OpenWifi(), hx::kWifiListenerHandle);
  const int fd = hxtt::Connect(port_, 0x7F000006);
  ScriptedTerminal terminal(fd, [&](const Bytes& request) -> Bytes {
    // Byte 3 tells the requests apart; anything but 16 gets no answer, so the garbage goes out
    // only ahead of a version answer.
    if (request[3] != 16) return {};
    Bytes garbage(5000);
    // The pattern runs through all 256 byte values. Read as a packet, its first bytes 0xF0 0xF1
    // would announce a length of 61936, far more than the 5000 bytes sent, so the receiver must
    // not simply wait for that packet to fill up.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(0xF0 ^ i);
    hxtt::WriteAll(fd, garbage);
    // The pause separates garbage and answer in time, yet stays far below the 510 ms allowed for a
    // reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    return Versions(1, 2)(request);
  });
  ASSERT_TRUE(hxtt::WaitUntil([&] { return WifiTerminals().size() == 1; }));
  const int32_t link = WifiTerminals()[0].link;
  int32_t first = 0, second = 0;
  ASSERT_EQ(HX_GetPDTProtocolVer(link, &first, &second), 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);

  // This terminal has no script behind it, so nothing reads its connection until the hang-up
  // thread below does.
  const int quiet = hxtt::Connect(port_, 0x7F000007);
  ASSERT_TRUE(hxtt::WaitUntil([&] { return WifiTerminals().size() == 2; }));
  int32_t quietLink = 0;
  // The link is looked up by address, so the test does not depend on the order of the listing.
  for (const Terminal& t : WifiTerminals())
    if (t.address == "127.0.0.7") quietLink = t.link;
  ASSERT_NE(quietLink, 0);
  // The command blocks the test's thread until it ends, so the hang-up needs a thread of its own.
  // Reading the 17 bytes first makes sure the command is under way when the connection closes.
  std::thread hangUp([&] {
    hxtt::ReadFor(quiet, 17);  // the request arrives; no answer comes
    ::close(quiet);
  });
  EXPECT_NE(HX_GetPDTProtocolVer(quietLink, &first, &second), 0);
  hangUp.join();
  EXPECT_TRUE(hxtt::WaitUntil([&] { return WifiTerminals().size() == 1; }));
  EXPECT_EQ(HX_GetPDTProtocolVer(link, &first, &second), 0) << "the other terminal is unaffected";
  terminal.Stop();
  ::close(fd);
}

TEST_F(PortsOverLinks, SerialAndUsbPorts) {
  hxtt::Pty line, usb;
  ::setenv("HEXLANE_COM13", line.path.c_str(), 1);
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("hexlane-ports-usb-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(usb.path, dir / "usb-Terminal-if00");
  ::setenv("HEXLANE_USB_DIR", dir.c_str(), 1);

  // The bad rate must not leave the line occupied: the next open uses the same port and would fail
  // if this one still held its link.
  EXPECT_EQ(HX_OpenPort(1, 13, 0, 12345, 8, 0, 1, 0, 0), 0) << "not a standard rate";
  EXPECT_EQ(HX_GetErrorCode(), hxt::kErrBadParameter);
  const int32_t serial = HX_OpenPort(1, 13, 0, 115200, 8, 0, 1, 0, 0);
  ASSERT_NE(serial, 0) << "the failed open closed its link: " << HX_GetErrorCode();
  // Kinds 1 and 2 with the same port number mean the same line, so the second open is refused
  // while the first port lives.
  EXPECT_EQ(HX_OpenPort(2, 13, 0, 115200, 8, 0, 1, 0, 0), 0);
  EXPECT_EQ(HX_GetErrorCode(), hxt::kErrCannotOpen) << "the line is in use";
  ScriptedTerminal onLine(line.master, Versions(7, 8));
  int32_t first = 0, second = 0;
  ASSERT_EQ(HX_GetPDTProtocolVer(serial, &first, &second), 0);
  EXPECT_EQ(first, 7);
  EXPECT_EQ(second, 8);

  // Enumeration comes first because the name and the open below refer to a device by its index in
  // that list.
  ASSERT_EQ(HX_EnumUSB(), 1);
  EXPECT_EQ(HX_GetErrorCode(), 0);
  char name[64] = {};
  ASSERT_EQ(HX_GetUSBName(0, name, sizeof name), 0);
  EXPECT_STREQ(name, "usb-Terminal-if00");
  // The length of "usb-Terminal-if00" without its terminator.
  EXPECT_EQ(HX_GetUSBNameMaxLen(), 17);
  // For kind 4 the second argument is the index from the enumeration, not a port number.
  const int32_t usbLink = HX_OpenPort(4, 0, 0, 0, 0, 0, 0, 0, 0);
  ASSERT_NE(usbLink, 0) << HX_GetErrorCode();
  ScriptedTerminal onUsb(usb.master, Versions(-5, 6));
  ASSERT_EQ(HX_GetPDTProtocolVer(usbLink, &first, &second), 0);
  EXPECT_EQ(first, -5);
  EXPECT_EQ(second, 6);

  EXPECT_EQ(HX_ClosePort(serial), 0);
  EXPECT_EQ(HX_ClosePort(usbLink), 0);
  onLine.Stop();
  onUsb.Stop();
  ::unsetenv("HEXLANE_COM13");
  ::unsetenv("HEXLANE_USB_DIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
