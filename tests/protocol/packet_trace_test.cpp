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

TEST_F(PacketTrace, SentOnTheCallersThreadReceivedOnTheReceiveThreadRefusedAttemptsLeftOut) {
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
  // traced by the receive thread before that.
  if (seen[0].direction == HXX_TRACE_RECEIVED && seen[1].direction == HXX_TRACE_SENT) std::swap(seen[0], seen[1]);
  EXPECT_EQ(seen[0].direction, HXX_TRACE_SENT);
  EXPECT_EQ(seen[0].link, link);
  EXPECT_EQ(seen[0].thread, std::this_thread::get_id());
  ASSERT_EQ(seen[0].packet.size(), 17u);
  EXPECT_EQ(seen[0].packet[3], 16);
  EXPECT_EQ(seen[0].packet[16], 1) << "the attempt the transport took";
  EXPECT_EQ(seen[1].direction, HXX_TRACE_RECEIVED);
  EXPECT_EQ(seen[1].link, link);
  EXPECT_NE(seen[1].thread, std::this_thread::get_id());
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

}  // namespace
}  // namespace hxtest
