// Opening and closing ports, their failure paths, and a close that races
// with a running command.
#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "platform/thread.h"
#include "support/port_fixture.h"

namespace hxtest {
namespace {

using Ports = PortTest;

// Runs the exported open, close and command calls against a fake transport that records its calls
// and can be told to fail. The tests compare the returned code with the recorded transport calls
// and then use the handle again, since HX_ERR_NO_PORT is the proof that a port has left the list.
// The last test closes a port while another thread waits in a command on it.
TEST_F(Ports, OpenPassesParametersForSerialKindsOnlyAndCloseTwiceGives2802) {
  const int32_t serial = HX_OpenPort(1, 3, 0, 19200, 8, 2, 1, 1, 7);
  ASSERT_NE(serial, 0);
  const int32_t usb = Open(4);
  int setParam = 0;
  // The nine open arguments are split in two: kind, the next two and the last go to OpenLink as 1,
  // 3, 0, 7, and the five between them go to SetPortParam behind the new handle.
  for (const Call& c : fake.Calls()) {
    if (c.fn == "OpenLink" && c.args[0] == 1) {
      EXPECT_EQ(c.args, (std::vector<int64_t>{1, 3, 0, 7}));
    }
    if (c.fn == "SetPortParam") {
      ++setParam;
      EXPECT_EQ(c.args, (std::vector<int64_t>{serial, 19200, 8, 2, 1, 1}));
    }
  }
  EXPECT_EQ(setParam, 1) << "kind 4 sets no port parameters";
  EXPECT_EQ(fake.Count("SetReadEvent"), 2);
  EXPECT_EQ(HX_ClosePort(usb), 0);
  EXPECT_EQ(HX_ClosePort(usb), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_ClosePort(serial), 0);
}

// One way for an open to fail: arrange sets it up, kind selects the port type, code is the
// expected error. linkClosed is false only where the link never opened and there is nothing to
// close.
struct OpenFailure {
  const char* name;
  std::function<void(FakeTransport&)> arrange;
  int32_t kind;
  int32_t code;
  bool linkClosed;
};

TEST_F(Ports, FailedOpensReportTheirCodeCloseTheLinkAndLeaveNoPort) {
  const OpenFailure cases[] = {
      {"link does not open", [](FakeTransport& f) { f.FailNextOpen(2501); }, 4, 2501, false},
      {"receive thread", [](FakeTransport&) { hx::testing::FailNextThreadStarts(1); }, 4, HX_ERR_THREAD, true},
      // The listener takes no receive worker: the accept watcher starts, the close watcher does not.
      {"watcher thread", [](FakeTransport&) { hx::testing::FailNextThreadStarts(1, 1); }, 3, HX_ERR_THREAD, true},
      {"port parameters", [](FakeTransport& f) { f.SetPortParamResult(2502); }, 1, 2502, true},
      {"read event", [](FakeTransport& f) { f.SetReadEventResult(2506); }, 4, 2506, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the log makes the CloseLink count below belong to this case alone.
    fake.ClearCalls();
    fake.SetNextLink(0x500);
    c.arrange(fake);
    EXPECT_EQ(HX_OpenPort(c.kind, 1, 0, 9600, 8, 0, 1, 0, 0), 0);
    EXPECT_EQ(HX_GetErrorCode(), c.code);
    EXPECT_EQ(fake.Count("CloseLink"), c.linkClosed ? 1 : 0);
    // The listener is looked up under its own handle 0x9000; the other kinds would have received
    // the 0x500 set above.
    const int32_t link = c.kind == 3 ? 0x9000 : 0x500;
    EXPECT_EQ(HX_ClosePort(link), HX_ERR_NO_PORT) << "no port is left in the list";
    EXPECT_FALSE(theApp().WifiWatchersRunning());
    // The failures are switched off again so that one case cannot cause the error of the next.
    fake.SetPortParamResult(0);
    fake.SetReadEventResult(0);
    hx::testing::FailNextThreadStarts(0);
  }
  fake.SetNextLink(0x600);
  EXPECT_EQ(Open(4), 0x600);
  // The loop's last case left 2506, and the successful open in between does not reset it.
  EXPECT_EQ(HX_GetErrorCode(), 2506) << "a later successful open keeps the old code";
}

TEST_F(Ports, CloseLinkErrorIsReturnedAndThePortHasLeftTheList) {
  const int32_t link = Open();
  fake.SetCloseLinkResult(2506);
  EXPECT_EQ(HX_ClosePort(link), 2506);
  fake.SetCloseLinkResult(0);
  EXPECT_EQ(HX_ClosePort(link), HX_ERR_NO_PORT);
}

TEST_F(Ports, AfterCloseAllEveryPortBoundExportGives2802) {
  const int32_t a = Open(), b = Open();
  HX_CloseAllPort();
  EXPECT_EQ(fake.Count("CloseAllLink"), 1);
  int32_t d = 0, t, u, f;
  EXPECT_EQ(HX_GetDiskSize(a, &d, &t, &u, &f), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_CreateFolder(b, "X"), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_ClosePort(a), HX_ERR_NO_PORT);
}

TEST_F(Ports, EachCommandGoesToThePortItNames) {
  const int32_t a = Open(), b = Open();
  Answer([](const hx::PacketHeader& h, const std::vector<uint8_t>&) { return Ack(h.command, 0); });
  EXPECT_EQ(HX_CreateFolder(b, "B"), 0);
  // Port a was opened first, so an empty record for it shows that the command did not simply go to
  // the first port in the list.
  EXPECT_EQ(fake.Sent(a).size(), 0u);
  ASSERT_EQ(fake.Sent(b).size(), 1u);
  EXPECT_EQ(HX_CreateFolder(a, "A"), 0);
  EXPECT_EQ(fake.Sent(a).size(), 1u);
}

TEST_F(Ports, ClosingAPortWakesItsWaitingCommandWithoutDestroyingItUnderIt) {
  const int32_t link = Open();
  std::atomic<int32_t> result{-1};
  // No answer is arranged, so the command stays waiting. The loop below holds back the close until
  // the request has been sent; an earlier close could be met by a command that had not begun to
  // wait.
  std::thread cmd([&] { result = HX_DeleteFolder(link, "SLOW"); });
  while (fake.Sent(link).empty()) hx::SleepMs(1);
  EXPECT_EQ(HX_ClosePort(link), 0);
  cmd.join();
  EXPECT_EQ(result.load(), HX_ERR_NO_PORT) << "woken by the close, not left to time out (2509)";
  EXPECT_EQ(HX_DeleteFolder(link, "X"), HX_ERR_NO_PORT);
}

}  // namespace
}  // namespace hxtest
