// Driven receivers, as the fuzzers run them: no thread, the reads pumped on
// the test's thread, the watchdog ticked on the manual clock.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "protocol/command_table.h"
#include "support/port_fixture.h"

namespace hxtest {
namespace {

class DrivenReceive : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    hx::SetTimeScale(1000);  // the manual clock makes the real waits free
    hx::testing::DriveReceivers(true);
    hx::testing::UseManualClock(true);
    fake.SetQuiet(true);
    link = Open();
    port = Port(link);
    ASSERT_NE(port, nullptr);
  }
  void TearDown() override {
    port.reset();
    PortTest::TearDown();
    hx::testing::UseManualClock(false);
    hx::testing::DriveReceivers(false);
  }
  // The reply area's first bytes, as a command would read them.
  std::string Reply(size_t n) {
    return port->Receiver().ReadReply([n](const uint8_t* reply, uint32_t length) {
      return std::string(reinterpret_cast<const char*>(reply), std::min<size_t>(n, length));
    });
  }
  int32_t link = 0;
  std::shared_ptr<CTerminalPort> port;
};

TEST_F(DrivenReceive, PumpCutsReadsAsTheThreadDoes) {
  const hx::EventId answer = hx::Command(16).dataEvent;
  const auto first = Data(16, {'a', 'b'});
  const auto second = Data(16, {'c', 'd'});
  const auto both = Concat({first, second});
  // Two packets in one read, the second cut over two reads.
  fake.ReceiveReads(
      link, {std::vector<uint8_t>(both.begin(), both.end() - 3), std::vector<uint8_t>(both.end() - 3, both.end())});
  EXPECT_FALSE(port->Receiver().IsSet(answer)) << "nothing is handled before the pump";
  port->Receiver().Pump();
  EXPECT_TRUE(port->Receiver().IsSet(answer));
  EXPECT_EQ(Reply(2), "cd");
  EXPECT_EQ(fake.Unread(link), 0u);

  // A partial packet at the end of a pump has no rest coming: the next
  // pump starts a packet afresh.
  port->Receiver().ResetEvent(answer);
  fake.ReceiveReads(link, {std::vector<uint8_t>(first.begin(), first.end() - 1)});
  port->Receiver().Pump();
  fake.ReceiveReads(link, {Data(16, {'e', 'f'})});
  port->Receiver().Pump();
  EXPECT_EQ(Reply(2), "ef");
}

TEST_F(DrivenReceive, PumpTakesALinkErrorBeforeTheReads) {
  fake.ReceiveReads(link, {Data(16, {'x'})});
  fake.InjectCommError(link, 2509, 16);
  port->Receiver().Pump();
  EXPECT_EQ(port->Link().Result(), 2509);
  EXPECT_EQ(fake.Unread(link), 0u) << "the transport drops what it held";
  EXPECT_EQ(fake.Count("ResetReadEvent"), 1);
}

TEST_F(DrivenReceive, WatchdogTicksGiveUpExactlyAfterTheLimit) {
  const hx::EventId done = hx::Command(161).dataEvent;
  // The last packet of three with the second missing: the assembly is guarded.
  fake.ReceiveReads(link, {Data(161, std::vector<uint8_t>(1024, 'a'), 3, 1), Data(161, {'c'}, 3, 3)});
  port->Receiver().Pump();
  ASSERT_TRUE(port->Receiver().Assembly(hx::AsmKind::Chan161).guarded);
  EXPECT_TRUE(port->Receiver().WatchdogRunning());

  hx::testing::AdvanceManualClock(hx::WaitMs(hx::Wait::WatchdogLimit));
  port->Receiver().WatchdogTick();
  EXPECT_FALSE(port->Receiver().IsSet(done)) << "not more than the limit yet";
  hx::testing::AdvanceManualClock(1);
  port->Receiver().WatchdogTick();
  EXPECT_TRUE(port->Receiver().IsSet(done));
  EXPECT_EQ(port->Link().Result(hx::ResultLane::Channel), HX_ERR_TIMEOUT);
  EXPECT_FALSE(port->Receiver().WatchdogRunning());
}

TEST_F(DrivenReceive, AWaitPassesOnTheClockAndLetsTheWatchdogLook) {
  const hx::EventId done = hx::Command(161).dataEvent;
  fake.ReceiveReads(link, {Data(161, std::vector<uint8_t>(1024, 'a'), 3, 1), Data(161, {'c'}, 3, 3)});
  port->Receiver().Pump();
  const int64_t before = hx::MonotonicMs();
  EXPECT_TRUE(port->Receiver().WaitEvent(done, hx::WaitMs(hx::Wait::WatchdogLimit) + 1))
      << "the watchdog gave up during the wait and woke it";
  EXPECT_EQ(hx::MonotonicMs() - before, hx::WaitMs(hx::Wait::WatchdogLimit) + 1);
  port->Receiver().ResetEvent(done);
  EXPECT_FALSE(port->Receiver().WaitEvent(done, 17000));
  EXPECT_EQ(hx::MonotonicMs() - before, hx::WaitMs(hx::Wait::WatchdogLimit) + 1 + 17000);
}

}  // namespace
}  // namespace hxtest
