// The channel exchange's port-less rules: sending blocks with pacing and
// retries, the acknowledgement status, and copying data to the caller.
#include <gtest/gtest.h>

#include <cstring>

#include "commands/channel_exchange.h"
#include "hexlane/hexlane.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "protocol/packet.h"
#include "protocol/timing.h"
#include "support/fake_transport.h"

namespace hxtest {
namespace {

constexpr int32_t kLink = 0x321;

// The transport and the time scale are set through free functions, not on the link, so TearDown
// must put both back or later tests would run against a destroyed fake. Scale 30 replaces the 1000
// restored afterwards, which is why expected durations are computed with WaitMs and not written as
// fixed numbers.
class ChannelSend : public ::testing::Test {
 protected:
  void SetUp() override {
    hx::SetTransport(&fake);
    hx::SetTimeScale(30);
  }
  void TearDown() override {
    hx::SetTransport(nullptr);
    hx::SetTimeScale(1000);
  }
  FakeTransport fake;
  hx::CLinkState link{HX_PORT_USB, kLink};
};

TEST_F(ChannelSend, DataIsCutIntoBlocksSentOnePaceApartWithoutWaitingForAcks) {
  std::vector<uint8_t> data(2500);
  // The values wrap to 0 after 255, so a byte lost or doubled inside a block shifts the rest and
  // breaks the comparison with joined.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  const int64_t start = hx::MonotonicMs();
  ASSERT_EQ(hx::SendChannelPackets(link, 160, data.data(), data.size()), 0);
  const int64_t took = hx::MonotonicMs() - start;
  const auto sent = fake.Sent(kLink);
  ASSERT_EQ(sent.size(), 3u);
  std::vector<uint8_t> joined;
  // 2500 bytes are two full blocks of 1024 and a rest of 452. With the 17 header bytes the packets
  // are 1041, 1041 and 469 bytes long.
  const size_t payload[] = {1024, 1024, 452};
  for (size_t i = 0; i < 3; ++i) {
    const hx::PacketHeader h = hx::ReadHeader(sent[i].data());
    EXPECT_EQ(h.command, 160);
    EXPECT_EQ(h.total, 3u);
    EXPECT_EQ(h.sequence, i + 1);
    EXPECT_EQ(h.attempt, 0);
    EXPECT_EQ(sent[i].size(), 17 + payload[i]);
    joined.insert(joined.end(), sent[i].begin() + 17, sent[i].end());
  }
  EXPECT_EQ(joined, data) << "the caller's bytes unchanged, no framing added";
  // Only a lower bound is checked, because a loaded machine can lengthen the pauses but not
  // shorten them. Three paces, not two, mean that the last packet is followed by a pause as well.
  EXPECT_GE(took, 3 * hx::WaitMs(hx::Wait::ChannelPace)) << "a pause after every packet";
  for (const Call& c : fake.Calls()) {
    if (c.fn == "SendPacket") {
      EXPECT_EQ(c.args[2], 2) << "channel 2";
    }
  }

  fake.ClearCalls();
  std::vector<uint8_t> block(1024, 7);
  ASSERT_EQ(hx::SendChannelPackets(link, 176, block.data(), block.size()), 0);
  EXPECT_EQ(fake.Count("SendPacket"), 1) << "1024 bytes are one packet";
}

TEST_F(ChannelSend, APacketFailingThreeTimesIsPurgedAndItsErrorReturned) {
  // The results are used up in order, one per send. The first packet fails twice and gets through
  // on its third try; the second uses all three tries, and 1500 bytes need just these two packets.
  fake.QueueSendResults({2504, 2504, 0, 2504, 2504, 2504});
  std::vector<uint8_t> data(1500, 1);
  EXPECT_EQ(hx::SendChannelPackets(link, 163, data.data(), data.size()), 2504);
  std::vector<int> attempts;
  std::vector<uint32_t> seqs;
  for (const Call& c : fake.Calls())
    if (c.fn == "SendPacket") {
      attempts.push_back(static_cast<int8_t>(c.data[16]));
      seqs.push_back(hx::GetU32(&c.data[12]));
    }
  EXPECT_EQ(attempts, (std::vector<int>{0, 1, 2, 0, 1, 2})) << "the failure count in the attempt byte";
  EXPECT_EQ(seqs, (std::vector<uint32_t>{1, 1, 1, 2, 2, 2}));
  // One purge for the whole message: the two failures of the first packet cause none, since its
  // third try succeeded.
  ASSERT_EQ(fake.Count("PurgeSendBuf"), 1);
  for (const Call& c : fake.Calls())
    if (c.fn == "PurgeSendBuf") {
      EXPECT_EQ(c.data[0], 163);
      // In the key the total follows one command byte and four tag bytes, hence offset 5.
      EXPECT_EQ(hx::GetU32(&c.data[5]), 2u) << "the purge key names the message: command, tag, total";
    }
}

TEST_F(ChannelSend, FullBufferOnAnUnusableLinkGives2802) {
  fake.QueueSendResults({HX_ERR_SEND_BUFFER_FULL});
  fake.SetBufferFullStat(false, 0);
  uint8_t b = 1;
  EXPECT_EQ(hx::SendChannelPackets(link, 160, &b, 1), HX_ERR_NO_PORT);
  EXPECT_EQ(fake.Count("PurgeSendBuf"), 0);
}

TEST(ChannelRules, AcknowledgementStatusMapping) {
  // Status 1 has its own meaning, no data. Other values are read as a signed byte, so 7 stays 7
  // while 0x80 becomes 128 - 256 = -128.
  const std::pair<uint8_t, int32_t> cases[] = {{0, 0}, {1, HX_ERR_NO_DATA}, {7, 7}, {0xFF, -1}, {0x80, -128}};
  for (auto [status, result] : cases) EXPECT_EQ(hx::ChannelAckResult(status), result) << int(status);
}

TEST(ChannelRules, CopyRulesOfAssembledAndSingleData) {
  hx::ChannelData taken;
  taken.present = true;
  taken.len = 100;
  taken.bytes.assign(100, 0);
  for (int i = 0; i < 100; ++i) taken.bytes[i] = static_cast<uint8_t>(i);

  char out[200];
  std::memset(out, 0x55, sizeof out);
  // The length is the capacity on entry and the data size on return, so it has to be set again
  // before each delivery.
  int32_t length = 50;
  hx::DeliverSingle(taken, out, &length);
  EXPECT_EQ(length, 100) << "the full length, although the copy was cut";
  EXPECT_EQ(std::memcmp(out, taken.bytes.data(), 50), 0);
  EXPECT_EQ(static_cast<uint8_t>(out[50]), 0x55) << "nothing beyond the capacity";

  std::memset(out, 0x55, sizeof out);
  length = 50;
  EXPECT_EQ(hx::DeliverAssembled(taken, out, &length), HX_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 50) << "*length unchanged on 2806";
  EXPECT_EQ(std::memcmp(out, taken.bytes.data(), 50), 0) << "data holds the first *length bytes";
  EXPECT_EQ(static_cast<uint8_t>(out[50]), 0x55);

  length = 200;
  EXPECT_EQ(hx::DeliverAssembled(taken, out, &length), 0);
  EXPECT_EQ(length, 100);

  // A default ChannelData has nothing marked as present, which is reported as lost state and not
  // as an empty success.
  hx::ChannelData lost;
  length = 200;
  EXPECT_EQ(hx::DeliverAssembled(lost, out, &length), HX_ERR_STATE_LOST);
  EXPECT_EQ(length, 200);
}

TEST(ChannelRules, ChannelCodes) {
  // The range reaches past both ends of the valid codes and covers the gap from 169 to 175.
  // Assembled codes are a subset: 162 is a channel code but not an assembled one.
  for (int32_t c = 150; c < 190; ++c) {
    EXPECT_EQ(hx::IsChannelCode(c), (c >= 160 && c <= 168) || c == 176) << c;
    EXPECT_EQ(hx::IsAssembledChannel(c), c == 161 || c == 163 || c == 164 || c == 176) << c;
  }
}

}  // namespace
}  // namespace hxtest
