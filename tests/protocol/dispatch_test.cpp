// The receive thread's cutting of the byte stream and the reply dispatch:
// acknowledgement rules, data answers, link errors, malformed streams.
#include <cstring>

#include "platform/clock.h"
#include "support/port_fixture.h"

namespace hxtest {
namespace {

using Dispatch = PortTest;

std::vector<uint8_t> DiskAnswer(uint32_t total, uint32_t free) {
  std::vector<uint8_t> p(8);
  hx::PutU32(p.data(), total);
  hx::PutU32(p.data() + 4, free);
  return Data(1, p);
}

TEST_F(Dispatch, TwoPacketsInOneReadAreBothHandledInOrder) {
  const int32_t link = Open();
  Answer([](const hx::PacketHeader&, const std::vector<uint8_t>&) {
    return Concat({DiskAnswer(5, 5), DiskAnswer(1000, 250)});
  });
  int32_t disk = 0, total = 0, used = 0, free = 0;
  ASSERT_EQ(HX_GetDiskSize(link, &disk, &total, &used, &free), 0);
  // The first answer woke the command; either way the values are one whole answer.
  EXPECT_TRUE((total == 5 && free == 5 && used == 0) || (total == 1000 && free == 250 && used == 750));
  fake.OnSend(nullptr);
  // Both answers were handled in order: the second left its values.
  auto port = Port(link);
  auto first = [&] { return port->Receiver().ReadReply([](const uint8_t* r, uint32_t) { return hx::GetU32(r); }); };
  for (int i = 0; i < 20000 && first() != 1000u; ++i) hx::SleepMs(1);
  EXPECT_EQ(first(), 1000u) << "the second packet was handled after the first";
}

TEST_F(Dispatch, APacketSplitOverReadsIsHandledOnceWhole) {
  const int32_t link = Open();
  fake.SetReadChunk(5);
  Answer([](const hx::PacketHeader&, const std::vector<uint8_t>&) { return DiskAnswer(1000, 250); });
  int32_t disk = 0, total = 0, used = 0, free = 0;
  ASSERT_EQ(HX_GetDiskSize(link, &disk, &total, &used, &free), 0);
  EXPECT_EQ(total, 1000);
  EXPECT_EQ(used, 750);
  EXPECT_EQ(free, 250);
}

TEST_F(Dispatch, AcknowledgementStatusesAndWhatWakesACommand) {
  const int32_t link = Open();
  struct Case {
    std::vector<uint8_t> answer;
    int32_t result;
  } cases[] = {
      {Ack(5, 0), 0},
      {Ack(5, 3), 2603},
      {Ack(5, 255), 2599},
      {Ack(5, 0, 2, 1), HX_ERR_TIMEOUT},      // S < T wakes nothing
      {Data(99, {1, 2, 3}), HX_ERR_TIMEOUT},  // an unassigned code wakes nothing
      {Ack(5, 0, 2, 3), HX_ERR_TIMEOUT},      // S > T is dropped
      {[] {
         auto p = Ack(5, 0);
         p[2] = 2;
         return p;
       }(),
       HX_ERR_TIMEOUT},  // class 2
  };
  for (const auto& c : cases) {
    Answer([&](const hx::PacketHeader&, const std::vector<uint8_t>&) { return c.answer; });
    EXPECT_EQ(HX_DeleteFolder(link, "D"), c.result);
  }
  EXPECT_EQ(Port(link)->Receiver().ReadReply([](const uint8_t*, uint32_t n) { return n; }), 3u)
      << "the unassigned data packet overwrote the reply area";
}

TEST_F(Dispatch, LinkLossReportedWith153WakesEveryWaiterWith2503) {
  // The transport reports a lost link with code 153; an unknown handle (the
  // link already gone) is a loss too.
  for (int32_t error : {HX_ERR_LINK_LOST, HX_ERR_LINK_HANDLE}) {
    SCOPED_TRACE(error);
    const int32_t link = Open();
    auto port = Port(link);
    fake.InjectCommError(link, error, 153);
    // The events are set one after another: wait for the whole set.
    auto allSet = [&] {
      for (hx::EventId e = 0; e < hx::kPortEvents; ++e)
        if (!port->Receiver().IsSet(e)) return false;
      return true;
    };
    for (int i = 0; i < 20000 && !allSet(); ++i) hx::SleepMs(1);
    for (hx::EventId e = 0; e < hx::kPortEvents; ++e) EXPECT_TRUE(port->Receiver().IsSet(e)) << int(e);
    EXPECT_EQ(port->Link().Result(), HX_ERR_LINK_LOST);
  }
}

// Per-packet acknowledgements of outgoing files (9, 23) and messages (22).
class AckRules : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    link = Open();
    port = Port(link);
  }
  void Feed(const std::vector<uint8_t>& p) {
    port->Receiver().ResetEvent(hx::kFileAckEvent);
    fake.Receive(link, p);
    Barrier(link);
  }
  int32_t link = 0;
  std::shared_ptr<CTerminalPort> port;
};

TEST_F(AckRules, FileAcksCountAndWakeTheSenderAndCompletion) {
  port->Receiver().AwaitBlock(false, 2);
  Feed(Ack(9, 0, 3, 1));
  EXPECT_FALSE(port->Receiver().IsSet(hx::kFileAckEvent)) << "not the awaited packet";
  Feed(Ack(9, 0, 3, 2));
  EXPECT_TRUE(port->Receiver().IsSet(hx::kFileAckEvent));
  EXPECT_FALSE(port->Receiver().IsSet(hx::Ev(hx::CmdEv::Download)));
  Feed(Ack(9, 0, 3, 3));
  EXPECT_TRUE(port->Receiver().IsSet(hx::Ev(hx::CmdEv::Download))) << "all three acknowledged";
  EXPECT_EQ(port->Transfer().AckCount(), 3u);
}

TEST_F(AckRules, RefusedFirstPacketEndsTheTransferWithTheStatus) {
  Feed(Ack(23, 4, 5, 1));
  EXPECT_EQ(port->Link().Result(), 2604);
  EXPECT_TRUE(port->Receiver().IsSet(hx::Ev(hx::CmdEv::Firmware)));
  EXPECT_TRUE(port->Receiver().IsSet(hx::kFileAckEvent));
  EXPECT_EQ(fake.Count("ResendErrorPacket"), 0);
}

TEST_F(AckRules, RefusedLaterPacketIsResentByItsKeyAndFailsAfterThreeAttempts) {
  Feed(Ack(9, 1, 5, 3, 1));
  std::vector<Call> resends;
  for (const Call& c : fake.Calls())
    if (c.fn == "ResendErrorPacket") resends.push_back(c);
  ASSERT_EQ(resends.size(), 1u);
  EXPECT_EQ(resends[0].args, (std::vector<int64_t>{link, 9}));
  EXPECT_EQ(resends[0].data, (std::vector<uint8_t>{9, '0', '0', '0', '1', 5, 0, 0, 0, 3, 0, 0, 0, 1}));
  EXPECT_EQ(port->Link().Result(), 0);
  EXPECT_FALSE(port->Receiver().IsSet(hx::Ev(hx::CmdEv::Download)));

  Feed(Ack(9, 1, 5, 3, 3));  // its attempt count has reached 3
  EXPECT_EQ(port->Link().Result(), HX_ERR_TIMEOUT);
  EXPECT_TRUE(port->Receiver().IsSet(hx::Ev(hx::CmdEv::Download)));

  port->Link().SetResult(0);
  port->Receiver().ResetEvent(hx::Ev(hx::CmdEv::Message));
  fake.QueueResendResults({2504, 2504, 2504});
  Feed(Ack(22, 2, 4, 2, 0));
  EXPECT_EQ(port->Link().Result(hx::ResultLane::Message), HX_ERR_TIMEOUT) << "three failed resends";
  EXPECT_EQ(port->Link().Result(), 0) << "the message sender's outcome, not a command's";
  EXPECT_TRUE(port->Receiver().IsSet(hx::Ev(hx::CmdEv::Message)));
  EXPECT_TRUE(port->Receiver().IsSet(hx::Ev(hx::CmdEv::ScanInput)));
}

TEST_F(AckRules, MessageAcksWakeTheSenderAndBothCompletionEvents) {
  port->Receiver().AwaitBlock(true, 1);
  Feed(Ack(22, 0, 2, 1));
  EXPECT_TRUE(port->Receiver().IsSet(hx::kMsgAckEvent));
  EXPECT_FALSE(port->Receiver().IsSet(hx::Ev(hx::CmdEv::Message)));
  Feed(Ack(22, 0, 2, 2));
  EXPECT_TRUE(port->Receiver().IsSet(hx::Ev(hx::CmdEv::Message)));
  EXPECT_TRUE(port->Receiver().IsSet(hx::Ev(hx::CmdEv::ScanInput)));
}

TEST_F(AckRules, ChannelAndBroadcastAcksSetTheirEvents) {
  Feed(Ack(163, 0));
  EXPECT_TRUE(port->Receiver().IsSet(hx::ChanAckEvent(3)));
  hx::BcastAckEvent().Reset();
  Feed(Ack(176, 0));
  EXPECT_TRUE(hx::BcastAckEvent().IsSet());
  Feed(Data(165, {7, 7}));
  EXPECT_TRUE(port->Receiver().IsSet(hx::ChanDataEvent(5)));
  auto& shared = hx::SharedReceive();
  std::lock_guard<std::mutex> lock(shared.lock);
  EXPECT_EQ(shared.chanLen, 2u);
  EXPECT_EQ(shared.lastChanCmd, 165);
}

// Streams a terminal might send that are not packets. None may crash, hang
// or write past a buffer (run under ASan), and the next read is handled.
TEST_F(Dispatch, MalformedStreamsAreDroppedAndTheNextReadResynchronises) {
  const int32_t link = Open();
  auto port = Port(link);
  const std::vector<std::vector<uint8_t>> streams = {
      {0, 0, 0, 0, 0},                                            // length 0
      {1, 0},                                                     // length 1
      {16, 0, 0, 1, '0', '0', '0', '1', 1, 0, 0, 0, 1, 0, 0, 0},  // below a header
      {0xFF, 0xFF, 0, 1},                                         // longer than any read
      {0x12, 0x04, 0, 1},                                         // 1042: over the 1041-byte read of a USB port
      std::vector<uint8_t>(3000, 0xAB),                           // garbage
      Ack(4, 0, 0, 0),                                            // total 0, sequence 0
  };
  for (const auto& s : streams) {
    fake.Receive(link, s);
    // Wait until it has been read, so the next stream is a read of its own.
    for (int i = 0; i < 20000 && fake.ReadEvent(link)->IsSet(); ++i) hx::SleepMs(1);
  }
  // A header cut short is kept for the next read and dropped when nothing
  // follows within 10 ms.
  fake.Receive(link, {17, 0, 1, 4});
  hx::SleepMs(100);
  Answer([](const hx::PacketHeader& h, const std::vector<uint8_t>&) { return Ack(h.command, 0); });
  EXPECT_EQ(HX_CreateFolder(link, "OK"), 0);
}

TEST_F(Dispatch, OversizeAndOutOfRangePacketsOfAssembliesAreDroppedAMessageIsCut) {
  const int32_t link = Open(1);  // a serial port reads packets up to 4113 bytes
  auto port = Port(link);
  std::vector<uint8_t> big(2000, 1);
  fake.Receive(link, Data(8, big, 2, 1));                               // file packet over 1041 bytes
  fake.Receive(link, Data(161, big, 2, 1));                             // channel packet over 1041 bytes
  fake.Receive(link, Data(2, std::vector<uint8_t>(1500), 1, 1));        // listing payload over 1024
  fake.Receive(link, Data(176, {1}, 0x7FFFFFFF, 1));                    // absurd total
  fake.Receive(link, Data(22, std::vector<uint8_t>(3500, 'x'), 1, 1));  // message over its slot
  Barrier(link);
  EXPECT_FALSE(port->Receiver().Assembly(hx::AsmKind::File).active);
  EXPECT_FALSE(port->Receiver().Assembly(hx::AsmKind::Chan161).active);
  EXPECT_FALSE(port->Receiver().Assembly(hx::AsmKind::Message).active);
  EXPECT_EQ(port->Inbox().SlotBytes(0), std::vector<uint8_t>(3000, 'x')) << "the message, cut to its slot";
  EXPECT_FALSE(port->Receiver().HoldsListing());
}

}  // namespace
}  // namespace hxtest
