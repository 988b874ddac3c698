// The packet trace: what a port hands to the transport and what its receiver
// cuts from the bytes read, each on its own thread, and nothing once removed.
#include <mutex>
#include <thread>
#include <utility>

#include "support/port_fixture.h"

namespace hxtest {
namespace {

struct Traced {
  int32_t link, direction;
  std::vector<uint8_t> packet;
  std::thread::id thread;
};

struct TraceLog {
  std::mutex lock;
  std::vector<Traced> seen;
  static void HXAPI Record(void* context, int32_t link, int32_t direction, const void* packet, int32_t length) {
    auto* log = static_cast<TraceLog*>(context);
    const auto* p = static_cast<const uint8_t*>(packet);
    std::lock_guard<std::mutex> guard(log->lock);
    log->seen.push_back({link, direction, std::vector<uint8_t>(p, p + length), std::this_thread::get_id()});
  }
  std::vector<Traced> Take() {
    std::lock_guard<std::mutex> guard(lock);
    return std::move(seen);
  }
};

class PacketTrace : public PortTest {
 protected:
  void TearDown() override {
    HXX_SetPacketTrace(nullptr, nullptr);
    PortTest::TearDown();
  }
  TraceLog log;
};

// Blocks' acknowledgements are read by the thread that waits for them, as a
// download holds the port's reading over its blocks: the answer comes while
// that thread sends, and the pool's worker that the read event wakes leaves
// the reading to it.
TEST_F(PacketTrace, AcknowledgementsAreReadByTheThreadWaitingForThem) {
  const int32_t link = Open();
  Answer([](const hx::PacketHeader& h, const std::vector<uint8_t>&) { return Ack(h.command, 0, h.total, h.sequence); });
  auto port = Port(link);
  ASSERT_NE(port, nullptr);
  // A worker may still be reading what came before (the claim then goes to it).
  std::unique_ptr<hx::CReceiver::ReadingClaim> reading;
  for (int i = 0; i < 1000 && !(reading && reading->Held()); ++i) {
    reading.reset();
    reading = std::make_unique<hx::CReceiver::ReadingClaim>(port->Receiver());
    if (!reading->Held()) hx::SleepMs(1);
  }
  ASSERT_TRUE(reading->Held());
  ASSERT_EQ(HXX_SetPacketTrace(&TraceLog::Record, &log), 0);
  const uint8_t block[16] = {1, 2, 3};
  for (uint32_t seq = 2; seq < 42; ++seq) {
    std::vector<uint8_t> packet = hx::BuildPacket(9, block, sizeof block, 50, seq);
    ASSERT_EQ(port->Commands().SendAcknowledged(packet, false), 0);
  }
  ASSERT_EQ(HXX_SetPacketTrace(nullptr, nullptr), 0);
  int received = 0;
  for (const Traced& t : log.Take()) {
    if (t.direction != HXX_TRACE_RECEIVED) continue;
    ++received;
    EXPECT_EQ(t.thread, std::this_thread::get_id()) << "acknowledgement " << received;
  }
  EXPECT_EQ(received, 40);
}

TEST_F(PacketTrace, SentOnTheCallersThreadRefusedAttemptsLeftOut) {
  const int32_t link = Open();
  Answer([](const hx::PacketHeader& h, const std::vector<uint8_t>&) { return Data(h.command, {0x02, 0x01}); });
  ASSERT_EQ(HXX_SetPacketTrace(&TraceLog::Record, &log), 0);
  fake.QueueSendResults({HX_ERR_LINK_WRITE});  // the first attempt is refused, the second taken
  int32_t a = 0, b = 0;
  ASSERT_EQ(HX_GetPDTProtocolVer(link, &a, &b), 0);
  Barrier(link);
  std::vector<Traced> seen = log.Take();
  ASSERT_GE(seen.size(), 2u);
  // A sent packet is traced once the transport took it; the answer may be
  // traced by a receive worker before that (or by the caller, waiting for it).
  if (seen[0].direction == HXX_TRACE_RECEIVED && seen[1].direction == HXX_TRACE_SENT) std::swap(seen[0], seen[1]);
  EXPECT_EQ(seen[0].direction, HXX_TRACE_SENT);
  EXPECT_EQ(seen[0].link, link);
  EXPECT_EQ(seen[0].thread, std::this_thread::get_id());
  ASSERT_EQ(seen[0].packet.size(), 17u);
  EXPECT_EQ(seen[0].packet[3], 16);
  EXPECT_EQ(seen[0].packet[16], 1) << "the attempt the transport took";
  EXPECT_EQ(seen[1].direction, HXX_TRACE_RECEIVED);
  EXPECT_EQ(seen[1].link, link);
  EXPECT_EQ(seen[1].packet, Data(16, {0x02, 0x01}));
  for (size_t i = 2; i < seen.size(); ++i) EXPECT_EQ(seen[i].packet[3], 99) << "only the test's marker follows";

  // Two packets in one read are two trace calls; removed, the trace sees nothing.
  fake.Receive(link, Concat({Data(128, {1}), Data(128, {2, 3})}));
  Barrier(link);
  EXPECT_EQ(log.Take().size(), 3u);
  ASSERT_EQ(HXX_SetPacketTrace(nullptr, nullptr), 0);
  ASSERT_EQ(HX_GetPDTProtocolVer(link, &a, &b), 0);
  Barrier(link);
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(PacketTrace, WhatTheReceiverDropsIsTracedWithItsReason) {
  const int32_t link = Open(1);  // a serial port reads packets up to 4113 bytes
  auto withClass = [](std::vector<uint8_t> p, uint8_t cls) {
    p[2] = cls;
    return p;
  };
  const std::vector<uint8_t> garbage = {0x05, 0x00, 0xAA, 0xBB, 0xCC};  // a length field below a header's
  const std::vector<uint8_t> split = Data(128, std::vector<uint8_t>(40, 's'));
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> reads;
    int32_t reason;
    std::vector<uint8_t> dropped;
  } cases[] = {
      {"sequence beyond the total", {Data(128, {1}, 1, 2)}, HXX_DROP_BEYOND_TOTAL, Data(128, {1}, 1, 2)},
      {"unknown class", {withClass(Data(128, {1}), 5)}, HXX_DROP_UNKNOWN_CLASS, withClass(Data(128, {1}), 5)},
      {"ack without status",
       {hx::BuildPacket(4, nullptr, 0, 1, 1, hx::kClassAck)},
       HXX_DROP_NO_STATUS,
       hx::BuildPacket(4, nullptr, 0, 1, 1, hx::kClassAck)},
      {"sequence 0", {Data(22, {1}, 2, 0)}, HXX_DROP_SEQUENCE_ZERO, Data(22, {1}, 2, 0)},
      {"listing payload over a block",
       {Data(2, std::vector<uint8_t>(1025, 'l'))},
       HXX_DROP_TOO_LONG,
       Data(2, std::vector<uint8_t>(1025, 'l'))},
      {"continuation without its first packet", {Data(163, {1}, 3, 2)}, HXX_DROP_NO_FIRST, Data(163, {1}, 3, 2)},
      {"a packet again",
       {Data(161, {1}, 3, 1), Data(161, {2}, 3, 2), Data(161, {2}, 3, 2)},
       HXX_DROP_DUPLICATE,
       Data(161, {2}, 3, 2)},
      {"an early packet when its message begins again",
       {Data(164, {1}, 3, 1), Data(164, {3}, 3, 3), Data(164, {9}, 2, 1)},
       HXX_DROP_RESTARTED,
       Data(164, {3}, 3, 3)},
      {"a file packet while no upload runs", {Data(8, {1}, 2, 1)}, HXX_DROP_NO_UPLOAD, Data(8, {1}, 2, 1)},
      {"the rest of a read that is no packet", {Concat({Data(128, {1}), garbage})}, HXX_DROP_NOT_A_PACKET, garbage},
      {"half a packet",
       {std::vector<uint8_t>(split.begin(), split.begin() + 30)},
       HXX_DROP_PARTIAL,
       std::vector<uint8_t>(split.begin(), split.begin() + 30)},
  };
  ASSERT_EQ(HXX_SetPacketTrace(&TraceLog::Record, &log), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& r : c.reads) fake.Receive(link, r);
    // The drop is awaited before the marker goes out: half a packet is given
    // up on only when nothing follows it in time.
    std::vector<Traced> drops;
    for (int i = 0; i < 5000 && drops.empty(); ++i) {
      hx::SleepMs(1);
      for (Traced& t : log.Take())
        if (HXX_TRACE_KIND(t.direction) == HXX_TRACE_DROPPED) drops.push_back(std::move(t));
    }
    Barrier(link);
    for (Traced& t : log.Take())
      if (HXX_TRACE_KIND(t.direction) == HXX_TRACE_DROPPED) drops.push_back(std::move(t));
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(HXX_TRACE_REASON(drops[0].direction), c.reason);
    EXPECT_EQ(drops[0].link, link);
    EXPECT_EQ(drops[0].packet, c.dropped);
  }
  ASSERT_EQ(HXX_SetPacketTrace(nullptr, nullptr), 0);
  HX_CloseAllPort();

  char text[80];
  EXPECT_GT(HXX_DropReasonText(HXX_DROP_NO_UPLOAD, text, sizeof text), 0);
  EXPECT_STREQ(text, "a file packet while no upload runs");
  for (int32_t reason : {0, HXX_DROP_GIVEN_UP + 1, -1}) {
    EXPECT_EQ(HXX_DropReasonText(reason, text, sizeof text), 0) << reason;
    EXPECT_STREQ(text, "");
  }
}

}  // namespace
}  // namespace hxtest
