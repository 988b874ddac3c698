// Packet header layout, numbering of multi-packet messages, the two keys,
// and status bytes to result codes.
#include <gtest/gtest.h>

#include "protocol/status.h"
#include "protocol/packet.h"

namespace {

// Packets are built from known values and compared byte by byte, then read back through
// ReadHeader, so that writer and reader are checked against the layout and not just against each
// other. On top of that layout come the cutting of long data into numbered blocks and the two keys
// copied out of a header. The last test maps status bytes to result codes.
TEST(Packet, RequestWithoutPayloadIsSeventeenBytes) {
  const auto p = hx::BuildPacket(16, nullptr, 0);
  // In order: length 17 in two bytes, class 0, command 16, the four characters 0001, total 1,
  // sequence 1 and attempt 0.
  const std::vector<uint8_t> expected = {17, 0, 0, 16, '0', '0', '0', '1', 1, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(p, expected);
}

TEST(Packet, HeaderFieldsSitAtTheirOffsetsLittleEndian) {
  const uint8_t payload[3] = {0xAA, 0xBB, 0xCC};
  // Total and sequence have four different bytes each, so a swapped byte order or a mixed-up field
  // cannot pass.
  auto p = hx::BuildPacket(0xA1, payload, 3, 0x01020304, 0x0A0B0C0D, hx::kClassAck);
  hx::SetAttempt(p.data(), 2);
  ASSERT_EQ(p.size(), 20u);
  EXPECT_EQ(p[0], 20);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 1);
  EXPECT_EQ(p[3], 0xA1);
  EXPECT_EQ(std::string(p.begin() + 4, p.begin() + 8), "0001");
  EXPECT_EQ((std::vector<uint8_t>(p.begin() + 8, p.begin() + 12)), (std::vector<uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ((std::vector<uint8_t>(p.begin() + 12, p.begin() + 16)), (std::vector<uint8_t>{0x0D, 0x0C, 0x0B, 0x0A}));
  EXPECT_EQ(p[16], 2);
  EXPECT_EQ(p[17], 0xAA);

  const hx::PacketHeader h = hx::ReadHeader(p.data());
  EXPECT_EQ(h.length, 20);
  EXPECT_EQ(h.cls, 1);
  EXPECT_EQ(h.command, 0xA1);
  EXPECT_EQ(h.total, 0x01020304u);
  EXPECT_EQ(h.sequence, 0x0A0B0C0Du);
  EXPECT_EQ(h.attempt, 2);
  p[16] = 0xFF;
  EXPECT_EQ(hx::ReadHeader(p.data()).attempt, -1) << "attempt reads as a signed byte";
  // Only the high length byte changes; the low one is still 20, or 0x14, which gives 0x1214.
  p[1] = 0x12;
  EXPECT_EQ(hx::ReadHeader(p.data()).length, 0x1214);
}

TEST(Packet, MessageIsCutIntoNumberedBlocks) {
  // 2500 bytes make two full blocks of 1024 and a rest of 452.
  std::vector<uint8_t> data(2500);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  const auto packets = hx::BuildMessage(9, data.data(), data.size());
  ASSERT_EQ(packets.size(), 3u);
  std::vector<uint8_t> joined;
  for (uint32_t i = 0; i < 3; ++i) {
    const auto h = hx::ReadHeader(packets[i].data());
    EXPECT_EQ(h.total, 3u);
    EXPECT_EQ(h.sequence, i + 1);
    EXPECT_EQ(h.command, 9);
    EXPECT_EQ(h.length, packets[i].size());
    // Dropping the 17 header bytes and joining the rest must give the input back, with nothing
    // lost or doubled at the cuts.
    joined.insert(joined.end(), packets[i].begin() + 17, packets[i].end());
  }
  EXPECT_EQ(packets[0].size(), 17u + 1024u);
  EXPECT_EQ(packets[2].size(), 17u + 452u);
  EXPECT_EQ(joined, data);
}

TEST(Packet, DescriptionPacketCountsInTotalAsSequenceOne) {
  std::vector<uint8_t> data(1024, 7);
  const std::vector<uint8_t> first = {1, 2, 3};
  // One block of data plus the description makes a total of 2, and the data moves to sequence 2.
  const auto packets = hx::BuildMessage(9, data.data(), data.size(), &first);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(hx::ReadHeader(packets[0].data()).total, 2u);
  EXPECT_EQ(hx::ReadHeader(packets[0].data()).sequence, 1u);
  EXPECT_EQ(packets[0].size(), 20u);
  EXPECT_EQ(hx::ReadHeader(packets[1].data()).sequence, 2u);
  EXPECT_EQ(hx::BuildMessage(22, nullptr, 0).size(), 1u) << "empty data is one empty packet";
}

TEST(Packet, PurgeAndResendKeysCopyTheirHeaderBytes) {
  auto p = hx::BuildPacket(23, nullptr, 0, 5, 4);
  hx::SetAttempt(p.data(), 1);
  const auto purge = hx::MakePurgeKey(p.data());
  // The purge key stops after the total, so packets of one message share it; the resend key adds
  // sequence and attempt and names a single packet.
  EXPECT_EQ(std::vector<uint8_t>(purge.begin(), purge.end()),
            (std::vector<uint8_t>{23, '0', '0', '0', '1', 5, 0, 0, 0}));
  const auto resend = hx::MakeResendKey(p.data());
  EXPECT_EQ(std::vector<uint8_t>(resend.begin(), resend.end()),
            (std::vector<uint8_t>{23, '0', '0', '0', '1', 5, 0, 0, 0, 4, 0, 0, 0, 1}));
}

TEST(StatusResult, SignedStatusBytes) {
  // The byte counts as signed and is added to 2600: 127 gives 2727, 128 is -128 and gives 2472,
  // 255 is -1 and gives 2599. Zero stays 0, not 2600.
  const std::pair<uint8_t, int32_t> cases[] = {{0, 0},      {1, 2601},   {5, 2605},  {127, 2727},
                                               {128, 2472}, {254, 2598}, {255, 2599}};
  for (auto [s, r] : cases) EXPECT_EQ(hx::StatusResult(s), r) << int(s);
}

}  // namespace
