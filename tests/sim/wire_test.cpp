// The simulator's own framing against bytes written out by hand, so that it
// cannot share a fault with the library's packet code.
#include "sim/wire.h"

#include <gtest/gtest.h>

namespace {

using hxsim::wire::Packet;

TEST(SimWire, PacketsHaveTheHeaderLaidOutByteForByte) {
  const uint8_t payload[] = {0xAA, 0xBB};
  // The length is 19: a 17-byte header plus 2 payload bytes. Length, total and sequence go least
  // significant byte first, so 0x01020304 is written 4, 3, 2, 1. The attempt byte closes the
  // header at offset 16.
  EXPECT_EQ(hxsim::wire::Make(0, 161, payload, 2, 0x01020304, 0x0A0B0C0D, 2),
            (Packet{19, 0, 0, 161, '0', '0', '0', '1', 4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A, 2, 0xAA, 0xBB}));
  hxsim::wire::Header request;
  request.command = 9;
  request.total = 3;
  request.sequence = 2;
  // The ack repeats the request's command, total and sequence. Its class byte is 1, and the status
  // 6 is the one payload byte after attempt 1.
  EXPECT_EQ(hxsim::wire::MakeAck(request, 6, 1),
            (Packet{18, 0, 1, 9, '0', '0', '0', '1', 3, 0, 0, 0, 2, 0, 0, 0, 1, 6}));
}

TEST(SimWire, ParseReadsTheFieldsAndRefusesALengthThatDisagrees) {
  Packet p{18, 0, 1, 22, '0', '0', '0', '1', 0x10, 0x27, 0, 0, 5, 0, 0, 0, 0xFE, 0};
  hxsim::wire::Header h;
  ASSERT_TRUE(hxsim::wire::Parse(p.data(), p.size(), &h));
  EXPECT_EQ(h.length, 18);
  EXPECT_EQ(h.cls, 1);
  EXPECT_EQ(h.command, 22);
  // Bytes 0x10, 0x27 read low byte first give 0x2710, which is 10000.
  EXPECT_EQ(h.total, 10000u);
  EXPECT_EQ(h.sequence, 5u);
  EXPECT_EQ(h.attempt, 0xFE);
  // The size must equal the length field exactly: 17 bytes against 18 fails, 16 cannot even hold a
  // header, and below a field of 19 fails against 18 bytes.
  EXPECT_FALSE(hxsim::wire::Parse(p.data(), p.size() - 1, &h));
  EXPECT_FALSE(hxsim::wire::Parse(p.data(), 16, &h));
  p[0] = 19;
  EXPECT_FALSE(hxsim::wire::Parse(p.data(), p.size(), &h));
  // Lengths above 255 use the second byte.
  const std::vector<uint8_t> big(1024, 7);
  const Packet q = hxsim::wire::MakeData(2, big);
  // 17 + 1024 = 1041 = 0x411, so the bytes are 0x11 and 4.
  EXPECT_EQ(q[0], (1041 & 0xFF));
  EXPECT_EQ(q[1], 1041 >> 8);
  ASSERT_TRUE(hxsim::wire::Parse(q.data(), q.size(), &h));
  EXPECT_EQ(h.length, 1041);
}

TEST(SimWire, BlocksAreNumberedFromOneWithTheRestLast) {
  struct Case {
    size_t size;
    std::vector<size_t> payloads;
  };
  // Empty data still makes one packet, and an exact multiple of 1024 adds no empty one.
  for (const Case& c : {Case{0, {0}}, Case{1024, {1024}}, Case{1025, {1024, 1}}, Case{2048, {1024, 1024}},
                        Case{2049, {1024, 1024, 1}}}) {
    std::vector<uint8_t> data(c.size);
    // 253 does not divide 1024, so the second block starts at 12 rather than 0 and swapped full
    // blocks would show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 253);
    const auto packets = hxsim::wire::Blocks(8, data);
    ASSERT_EQ(packets.size(), c.payloads.size()) << c.size;
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < packets.size(); ++i) {
      hxsim::wire::Header h;
      ASSERT_TRUE(hxsim::wire::Parse(packets[i].data(), packets[i].size(), &h));
      EXPECT_EQ(h.total, packets.size());
      EXPECT_EQ(h.sequence, i + 1);
      EXPECT_EQ(packets[i].size(), 17 + c.payloads[i]);
      joined.insert(joined.end(), packets[i].begin() + 17, packets[i].end());
    }
    EXPECT_EQ(joined, data) << c.size;
  }
}

}  // namespace
