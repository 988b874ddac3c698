// Serial and USB serial links, with pty pairs standing in for the lines: the
// transport opens the slave side, the test plays the terminal on the master.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <deque>
#include <filesystem>

#include "tests/transport/transport_helpers.h"
#include "transport/posix/tty.h"

namespace {

using hxtt::Bytes;

// Sets HEXLANE_COM<n> for the test's lifetime.
class ComVar {
 public:
  // An existing value is overwritten, and the destructor removes the variable rather than putting
  // the old value back.
  ComVar(int n, const std::string& path) : name_("HEXLANE_COM" + std::to_string(n)) {
    ::setenv(name_.c_str(), path.c_str(), 1);
  }
  ~ComVar() { ::unsetenv(name_.c_str()); }

 private:
  std::string name_;
};

class SerialLink : public ::testing::Test {
 protected:
  // A deque does not move its elements when it grows at the end, so events already handed to the
  // transport keep their addresses.
  hx::Event& NewEvent() { return events_.emplace_back(); }
  std::deque<hx::Event> events_;  // outlive the transport
  // Members are destroyed in reverse order, so standing after events_ makes the transport go
  // first, while the events it may still signal exist.
  hxt::PosixTransport t_;
};

TEST_F(SerialLink, RawLineCarriesEveryByteUnchanged) {
  hxtt::Pty pty;
  ASSERT_GE(pty.master, 0);
  ComVar com(7, pty.path);
  const int32_t link = t_.OpenLink(hxt::kKindSerial1, 7, 0, 0);
  ASSERT_NE(link, 0) << t_.GetLinkErr();
  EXPECT_GE(link, hxt::kFirstLineHandle);
  EXPECT_EQ(t_.GetLinkErr(), 0);
  hx::Event& ev = NewEvent();
  ASSERT_EQ(t_.SetReadEvent(link, &ev), 0);

  // Control characters a line discipline would eat or translate: CR, LF, ^C, ^D, ^Q, ^S, DEL.
  Bytes in = hxtt::Packet(16, 1, 1, 0, 9);
  // Nine bytes fill the packet's nine data bytes exactly, from offset 17 to 25. 0x1A is ^Z, which
  // a line that handles signals would take as suspend.
  const uint8_t specials[] = {0x0D, 0x0A, 0x03, 0x04, 0x11, 0x13, 0x7F, 0x1A, 0x00};
  std::memcpy(&in[17], specials, sizeof specials);
  ASSERT_EQ(::write(pty.master, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  ASSERT_TRUE(ev.Wait(hxtt::kPatienceMs));
  // Starts non-empty, so the check below proves that the read cleared it.
  std::string from = "x";
  EXPECT_EQ(hxtt::ReadLink(t_, link, in.size(), &from), in);
  EXPECT_EQ(from, "") << "a serial line has no sender address";
  // With echo on, the line would send the terminal's own bytes back to the master, where they
  // would look like host traffic.
  EXPECT_EQ(hxtt::ReadFor(pty.master, 1, 50).size(), 0u) << "no echo";

  Bytes out = hxtt::Packet(9, 2, 1, 0, 1024);
  // Offsets 17 to 1040 are 1024 values in a row, so each byte value occurs four times, among them
  // 0x0A, which output processing could turn into CR LF.
  for (std::size_t i = 17; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(t_.SendPacket(link, static_cast<int32_t>(out.size()), out.data(), "", 2), 0);
  EXPECT_EQ(hxtt::ReadFor(pty.master, out.size()), out) << "no output translation";
  EXPECT_EQ(t_.CloseLink(link), 0);
  EXPECT_EQ(t_.CloseLink(link), hxt::kErrUnknownHandle);
}

TEST_F(SerialLink, DefaultDeviceAndOpenErrors) {
  // Port numbers count from 1 and device names from 0. This holds only while HEXLANE_COM3 is not
  // set in the environment.
  EXPECT_EQ(hxt::tty::SerialPath(3), "/dev/ttyS2");
  {
    ComVar com(4, "/dev/pts/custom");
    EXPECT_EQ(hxt::tty::SerialPath(4), "/dev/pts/custom");
  }
  struct Case {
    int32_t kind, port;
    const char* device;
    int32_t err;
  };
  // 2502 is for port numbers outside the range, here 0 and 257. 2501 is for a valid number whose
  // device cannot serve: a missing path, /dev/null, which opens but is no terminal, and a
  // directory.
  for (const Case& c : {Case{1, 0, nullptr, 2502}, Case{2, 257, nullptr, 2502}, Case{1, 5, "/nonexistent/tty", 2501},
                        Case{2, 5, "/dev/null", 2501}, Case{1, 5, "/tmp", 2501}}) {
    // Lives for one pass of the loop, so the variable is gone again before the next case.
    std::unique_ptr<ComVar> com;
    if (c.device) com = std::make_unique<ComVar>(c.port, c.device);
    EXPECT_EQ(t_.OpenLink(c.kind, c.port, 0, 0), 0) << c.port << " " << (c.device ? c.device : "");
    EXPECT_EQ(t_.GetLinkErr(), c.err) << c.port << " " << (c.device ? c.device : "");
  }
  // One line, one link.
  hxtt::Pty pty;
  ComVar com(8, pty.path);
  const int32_t link = t_.OpenLink(2, 8, 0, 0);
  ASSERT_NE(link, 0);
  EXPECT_EQ(t_.OpenLink(1, 8, 0, 0), 0);
  EXPECT_EQ(t_.GetLinkErr(), hxt::kErrCannotOpen);
  EXPECT_EQ(t_.CloseLink(link), 0);
  const int32_t again = t_.OpenLink(1, 8, 0, 0);
  // Handles are not used again, so an old handle cannot reach the link that later opened the same
  // line.
  EXPECT_GT(again, link) << "free again, with a new handle";
}

TEST_F(SerialLink, PortParametersAreCheckedAndApplied) {
  hxtt::Pty pty;
  ComVar com(9, pty.path);
  const int32_t link = t_.OpenLink(1, 9, 0, 0);
  ASSERT_NE(link, 0);
  struct Case {
    int32_t baud, data, parity, stop, flow;
    int32_t result;
  };
  // Each refused row changes one value of a good setting (9600, 8, 0, 1, 0), so its error can only
  // come from that value.
  const Case cases[] = {
      {9600, 8, 0, 1, 0, 0},     {115200, 7, 1, 2, 1, 0},   {19200, 8, 2, 1, 0, 0},   {4000000, 8, 0, 1, 0, 0},
      {12345, 8, 0, 1, 0, 2502}, {0, 8, 0, 1, 0, 2502},     {9600, 6, 0, 1, 0, 2502}, {9600, 9, 0, 1, 0, 2502},
      {9600, 8, 3, 1, 0, 2502},  {9600, 8, -1, 1, 0, 2502}, {9600, 8, 0, 0, 0, 2502}, {9600, 8, 0, 3, 0, 2502},
      {9600, 8, 0, 1, 2, 2502},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t_.SetPortParam(link, c.baud, c.data, c.parity, c.stop, c.flow), c.result) << c.baud << " " << c.data;
  }
  // The last good setting is what the line has; refused ones changed nothing.
  ASSERT_EQ(t_.SetPortParam(link, 115200, 8, 0, 2, 1), 0);
  // Only the flow value 7 is bad, but the rate and stop bits differ from the setting before it, so
  // a partly applied call would show in the checks below.
  EXPECT_EQ(t_.SetPortParam(link, 300, 8, 0, 1, 7), hxt::kErrBadParameter);
  termios tio{};
  // Both descriptors of the slave side share one set of terminal settings, so the test's own shows
  // what the transport set through its descriptor.
  ASSERT_EQ(::tcgetattr(pty.slave, &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B115200));
  EXPECT_TRUE(tio.c_cflag & CSTOPB);
  EXPECT_TRUE(tio.c_cflag & CRTSCTS);
  // Setting the parameters must also leave the line raw: no line editing, echo, signals, software
  // flow control or translation.
  EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(tio.c_iflag & (IXON | ICRNL));
  EXPECT_FALSE(tio.c_oflag & OPOST);
  EXPECT_EQ(t_.SetPortParam(0x12345, 9600, 8, 0, 1, 0), hxt::kErrUnknownHandle);
}

// A line that fails (here: the far end of the pty goes away) is a link error
// for command 153, seen after the bytes that came before it.
TEST_F(SerialLink, LineFailureIsALinkError) {
  hxtt::Pty pty;
  ComVar com(10, pty.path);
  const int32_t link = t_.OpenLink(1, 10, 0, 0);
  ASSERT_NE(link, 0);
  hx::Event& ev = NewEvent();
  ASSERT_EQ(t_.SetReadEvent(link, &ev), 0);
  ::close(pty.slave);  // only the transport holds the line now
  pty.slave = -1;
  // With the master closed the slave side is hung up, which the transport meets as a failed line.
  pty.CloseMaster();
  // The read event must fire for a failure as well as for data, or a waiting reader would never
  // learn of it.
  ASSERT_TRUE(ev.Wait(hxtt::kPatienceMs));
  int32_t cmd = 0;
  // The event does not say that the error is already recorded, so the status is asked until it
  // shows.
  ASSERT_TRUE(hxtt::WaitUntil([&] { return t_.GetCommunErrStat(link, &cmd) == hxt::kErrLinkLost; }));
  EXPECT_EQ(cmd, hxt::kLinkErrorCommand);
  const Bytes p = hxtt::Packet(1, 1, 1, 0, 0);
  // The failed link keeps its handle but refuses work with the link error rather than as unknown;
  // only closing it ends that.
  EXPECT_EQ(t_.SendPacket(link, 17, p.data(), "", 2), hxt::kErrLinkLost);
  EXPECT_EQ(t_.SetPortParam(link, 9600, 8, 0, 1, 0), hxt::kErrLinkLost);
  // A serial link stays known until it is closed.
  EXPECT_EQ(t_.CloseLink(link), 0);
}

#ifdef __SANITIZE_THREAD__
constexpr int kCycles = 600;  // thread starts are slow under the thread sanitizer
#else
// More cycles than the usual limit of 1024 open descriptors, so a leak of one per cycle would make
// an open fail before the end.
constexpr int kCycles = 2000;
#endif

TEST_F(SerialLink, ThousandsOfOpenCloseCyclesLeakNothing) {
  hxtt::Pty pty;
  ComVar com(11, pty.path);
  // One cycle first: the thread sanitizer starts a helper thread of its own with the first thread.
  ASSERT_EQ(t_.CloseLink(t_.OpenLink(1, 11, 0, 0)), 0);
  const int fdsBefore = hxtt::CountFds();
  const int threadsBefore = hxtt::CountThreads();
  int32_t previous = 0;
  for (int i = 0; i < kCycles; ++i) {
    // Alternates the two serial kinds on one line, so each open also proves that the other kind's
    // link has let go of it.
    const int32_t link = t_.OpenLink(i % 2 ? 1 : 2, 11, 0, 0);
    ASSERT_NE(link, 0) << i << " " << t_.GetLinkErr();
    ASSERT_GT(link, previous);
    previous = link;
    // Every hundredth cycle sends a packet, which shows that the links still work without slowing
    // each round.
    if (i % 100 == 0) {
      const Bytes p = hxtt::Packet(1, 1, 1, 0, 0);
      ASSERT_EQ(t_.SendPacket(link, 17, p.data(), "", 2), 0);
      ASSERT_EQ(hxtt::ReadFor(pty.master, 17), p);
    }
    ASSERT_EQ(t_.CloseLink(link), 0);
  }
  // Descriptors are compared at once, since a close must have released them when it returns; the
  // threads may take a moment to disappear.
  EXPECT_EQ(hxtt::CountFds(), fdsBefore);
  EXPECT_TRUE(hxtt::WaitUntil([&] { return hxtt::CountThreads() == threadsBefore; }));
}

class UsbLink : public SerialLink {
 protected:
  // The transport already exists when this runs, so it must read the variable when it enumerates,
  // not when it is built.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("hexlane-usb-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ::setenv("HEXLANE_USB_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("HEXLANE_USB_DIR");
    std::filesystem::remove_all(dir_);
  }
  // Plays a device in the folder: the entry's name is what gets listed, and opening it leads to
  // the pty.
  void Plug(const std::string& name, const hxtt::Pty& pty) { std::filesystem::create_symlink(pty.path, dir_ / name); }
  std::filesystem::path dir_;
};

TEST_F(UsbLink, EnumeratesSortedAndOpensByIndex) {
  // Plugged in as B, A, c, so a list in order of creation would fail the check below. Sorted,
  // "term-c" comes first because t is before u.
  hxtt::Pty b, a, c;
  Plug("usb-Maker_Terminal_B-if00", b);
  Plug("usb-Maker_Terminal_A-if00", a);
  Plug("term-c", c);
  ASSERT_EQ(t_.EnumUsbDev(), 3);
  EXPECT_EQ(t_.GetLinkErr(), 0);
  // The longest name, "usb-Maker_Terminal_A-if00", has 25 characters; a caller's buffer needs 26
  // bytes to hold the terminator too.
  EXPECT_EQ(t_.GetUsbNameLen(), 25);
  char name[64];
  const char* expected[] = {"term-c", "usb-Maker_Terminal_A-if00", "usb-Maker_Terminal_B-if00"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(t_.GetUsbDevName(i, name, sizeof name), 0);
    EXPECT_STREQ(name, expected[i]);
  }
  EXPECT_EQ(t_.GetUsbDevName(3, name, sizeof name), hxt::kErrBadParameter);
  EXPECT_EQ(t_.GetUsbDevName(-1, name, sizeof name), hxt::kErrBadParameter);
  EXPECT_EQ(t_.GetUsbDevName(1, name, 25), hxt::kErrBadParameter) << "no room for the terminator";
  EXPECT_EQ(t_.GetUsbDevName(1, name, 26), 0);

  const int32_t link = t_.OpenLink(hxt::kKindUsb, 1, 0, 0);
  ASSERT_NE(link, 0) << t_.GetLinkErr();
  const Bytes p = hxtt::Packet(17, 1, 1, 0, 3);
  // 20 bytes are the 17 of the header and 3 of data.
  ASSERT_EQ(t_.SendPacket(link, 20, p.data(), "", 2), 0);
  EXPECT_EQ(hxtt::ReadFor(a.master, 20), p) << "index 1 is terminal A";
  EXPECT_EQ(hxtt::ReadFor(b.master, 1, 30).size(), 0u);
  hxtt::WriteAll(a.master, p);
  EXPECT_EQ(hxtt::ReadLink(t_, link, 20), p);
  EXPECT_EQ(t_.SetPortParam(link, 9600, 8, 0, 1, 0), hxt::kErrBadParameter) << "port parameters are for kinds 1 and 2";
  // Three devices have the indexes 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(t_.OpenLink(hxt::kKindUsb, 3, 0, 0), 0);
  EXPECT_EQ(t_.GetLinkErr(), hxt::kErrBadParameter);
  EXPECT_EQ(t_.OpenLink(hxt::kKindUsb, 1, 0, 0), 0) << "already open";
  EXPECT_EQ(t_.CloseLink(link), 0);
}

TEST_F(UsbLink, EmptyOrMissingFolder) {
  // An empty folder is a valid answer of no devices, without an error; a missing folder also gives
  // 0, and only the error code tells them apart.
  EXPECT_EQ(t_.EnumUsbDev(), 0);
  EXPECT_EQ(t_.GetLinkErr(), 0);
  EXPECT_EQ(t_.GetUsbNameLen(), 0);
  ::setenv("HEXLANE_USB_DIR", (dir_ / "missing").c_str(), 1);
  EXPECT_EQ(t_.EnumUsbDev(), 0);
  EXPECT_EQ(t_.GetLinkErr(), hxt::kErrCannotOpen);
  // The failed enumeration leaves no device to choose, so even index 0 is refused as a bad
  // parameter and not as a device that cannot be opened.
  EXPECT_EQ(t_.OpenLink(hxt::kKindUsb, 0, 0, 0), 0);
  EXPECT_EQ(t_.GetLinkErr(), hxt::kErrBadParameter);
}

}  // namespace
