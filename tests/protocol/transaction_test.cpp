// Sending with retries, the busy flag, time-outs and link errors.
#include <atomic>
#include <functional>
#include <thread>

#include "platform/clock.h"
#include "protocol/timing.h"
#include "support/port_fixture.h"

namespace hxtest {
namespace {

using Transaction = PortTest;

TEST_F(Transaction, ThreeFailedSendsUseAttempts012ThenPurgeAndReturnTheError) {
  const int32_t link = Open();
  fake.QueueSendResults({2504, 2504, 2504});
  EXPECT_EQ(HX_CreateFolder(link, "DIR"), 2504);
  std::vector<int> attempts;
  std::vector<uint8_t> purgeKey;
  for (const Call& c : fake.Calls()) {
    if (c.fn == "SendPacket") {
      attempts.push_back(c.data[16]);
      EXPECT_EQ(c.args[2], 2) << "command packets go on channel 2";
    }
    if (c.fn == "PurgeSendBuf") purgeKey = c.data;
  }
  EXPECT_EQ(attempts, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(purgeKey, (std::vector<uint8_t>{4, '0', '0', '0', '1', 1, 0, 0, 0}));
  Answer([](const hx::PacketHeader& h, const std::vector<uint8_t>&) { return Ack(h.command, 0); });
  EXPECT_EQ(HX_CreateFolder(link, "DIR"), 0) << "the busy flag was cleared";
}

TEST_F(Transaction, FullSendBufferWaitsForRoomOrGives2802) {
  const int32_t link = Open();
  Answer([](const hx::PacketHeader& h, const std::vector<uint8_t>&) { return Ack(h.command, 0); });
  fake.QueueSendResults({2508});
  EXPECT_EQ(HX_CreateFolder(link, "DIR"), 0);
  EXPECT_GE(fake.Count("GetBufferFullStat"), 1);
  EXPECT_EQ(fake.Count("SendPacket"), 2) << "the full attempt counts as failed, the next one goes out";
  fake.QueueSendResults({2508});
  fake.SetBufferFullStat(false, 0);
  EXPECT_EQ(HX_CreateFolder(link, "DIR"), HX_ERR_NO_PORT);
  EXPECT_EQ(fake.Count("SendPacket"), 3);
}

TEST_F(Transaction, SecondCommandOnABusyPortGets2810AndTheFirstIsUndisturbed) {
  const int32_t link = Open();
  std::atomic<int32_t> first{-1};
  std::thread t([&] { first = HX_DeleteFolder(link, "A"); });
  while (fake.Sent(link).empty()) hx::SleepMs(1);
  int32_t count = 9, size = 0;
  EXPECT_EQ(HX_CreateFolder(link, "B"), HX_ERR_BUSY);
  EXPECT_EQ(HX_DirDisk(link, "B", &count, nullptr, &size), HX_ERR_BUSY);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(HX_UploadFile(link, "A.DAT", "a.dat", 0), HX_ERR_BUSY) << "a transfer waits for the same claim";
  fake.Receive(link, Ack(5, 3));
  t.join();
  EXPECT_EQ(first.load(), 2603);
  EXPECT_EQ(fake.Sent(link).size(), 1u) << "the refused commands sent nothing";
}

TEST_F(Transaction, RacingCommandsNeverBothRun) {
  const int32_t link = Open();
  std::atomic<int> busy{0}, timedOut{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      const int32_t r = HX_DeleteFile(link, "X");
      (r == HX_ERR_BUSY ? busy : timedOut)++;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(timedOut.load() + busy.load(), 8);
  EXPECT_GE(busy.load(), 1);
  EXPECT_EQ(static_cast<int>(fake.Sent(link).size()), timedOut.load());
}

TEST_F(Transaction, SilenceTimesOutWithTheKindsReplyTime) {
  const int32_t usb = Open(4);
  const int32_t serial = Open(1);
  EXPECT_EQ(HX_DeleteFile(usb, "X"), HX_ERR_TIMEOUT);
  EXPECT_EQ(Port(usb)->ReplyTimeoutMs(), hx::WaitMs(hx::Wait::Reply));
  EXPECT_EQ(Port(serial)->ReplyTimeoutMs(), hx::WaitMs(hx::Wait::ReplyKind1));
  hx::SetTimeScale(1000);
  EXPECT_EQ(Port(usb)->ReplyTimeoutMs(), 17000);
  EXPECT_EQ(Port(serial)->ReplyTimeoutMs(), 25000);
}

// The application's bound replaces every answer wait, at full scale and on
// every kind of port; 0 gives the nominal ones back, a negative bound is refused.
TEST_F(Transaction, ReplyTimeoutSetByTheApplicationBoundsEveryAnswerWait) {
  const int32_t usb = Open(4);
  const int32_t serial = Open(1);
  hx::SetTimeScale(1000);
  EXPECT_EQ(HXX_SetReplyTimeout(-1), HX_ERR_INVALID_ARG);
  ASSERT_EQ(HXX_SetReplyTimeout(150), 0);
  EXPECT_EQ(Port(usb)->ReplyTimeoutMs(), 150);
  EXPECT_EQ(Port(serial)->ReplyTimeoutMs(), 150);
  EXPECT_EQ(hx::WaitMs(hx::Wait::Channel), 150);
  EXPECT_EQ(hx::WaitMs(hx::Wait::WatchdogLimit), 30000) << "only the answer waits";
  // Over in 150 ms rather than 17 s.
  EXPECT_EQ(HX_DeleteFile(usb, "X"), HX_ERR_TIMEOUT);
  ASSERT_EQ(HXX_SetReplyTimeout(0), 0);
  EXPECT_EQ(Port(usb)->ReplyTimeoutMs(), 17000);
  EXPECT_EQ(Port(serial)->ReplyTimeoutMs(), 25000);
}

TEST_F(Transaction, LinkErrorReportedForTheCommandIsItsResult) {
  const int32_t link = Open();
  fake.OnSend([&](int32_t l, const std::vector<uint8_t>&) { fake.InjectCommError(l, 2503, 4); });
  EXPECT_EQ(HX_CreateFolder(link, "X"), 2503);
  for (int i = 0; i < 20000 && fake.Count("ResetReadEvent") == 0; ++i) hx::SleepMs(1);
  EXPECT_EQ(fake.Count("ResetReadEvent"), 1) << "the read state is reset after the error";
}

TEST_F(Transaction, ALinkLossWakesEveryWaitingCommandWith2503) {
  const int32_t link = Open();
  int32_t d = 0, t = 0, u = 0, f = 0, count = 0, size = 64;
  uint8_t buf[64];
  unsigned char id[8], rest[8];
  struct Case {
    const char* what;
    std::function<int32_t()> call;
  } cases[] = {
      {"acknowledged", [&] { return HX_DeleteFolder(link, "A"); }},
      {"data answer", [&] { return HX_GetDiskSize(link, &d, &t, &u, &f); }},
      {"listing", [&] { return HX_DirDisk(link, "\\", &count, buf, &size); }},
      {"identity", [&] { return HX_GetServiceID(link, id, rest); }},
  };
  // Woken by the loss, the command returns at once; the reply time-out is only
  // the bound that tells "woken" from "left to time out", so it runs at full
  // length here, where a loaded machine cannot outlast it.
  hx::SetTimeScale(1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = fake.Sent(link).size();
    std::atomic<int32_t> result{-1};
    std::thread cmd([&] { result = c.call(); });
    while (fake.Sent(link).size() == before) hx::SleepMs(1);
    const int resets = fake.Count("ResetReadEvent");
    fake.InjectCommError(link, HX_ERR_LINK_LOST, 153);  // how the transport reports a lost link
    cmd.join();
    EXPECT_EQ(result.load(), HX_ERR_LINK_LOST) << "woken by the loss, not left to time out (2509)";
    // The receiver drops what was buffered when it resets its read state: the
    // marker below must come after that.
    for (int i = 0; i < 20000 && fake.Count("ResetReadEvent") == resets; ++i) hx::SleepMs(1);
    Barrier(link);  // the loss fully handled (every event set) before the next command begins
  }
}

}  // namespace
}  // namespace hxtest
