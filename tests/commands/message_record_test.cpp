// The command-22 record and the packets of text messages and scanner input:
// layouts, the split of long scanner input and the argument limits.
#include <gtest/gtest.h>

#include "commands/message_record.h"
#include "hexlane/hexlane.h"
#include "protocol/packet.h"

namespace hxtest {
namespace {

// Checks the bytes that leave the encoder and the packet builders, with no port or terminal. Bytes
// supplies patterned data, EncodeMessageRecord lays out the record, and the two builders wrap it
// into one packet or several, which are read back with ReadHeader and by offset. Records have 43
// bytes before the data and packets a 17-byte header, and the expected sizes below follow from
// those two numbers.
std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

TEST(MessageRecord, FieldsSitAtTheirOffsetsZeroPadded) {
  const auto data = Bytes(5);
  const auto r = hx::EncodeMessageRecord(hx::kKindMessage, "AB", "WXYZ", "long text here", data.data(), 5);
  // Kind 1 byte, texts 12 + 12 + 14, length 4: the data starts at 43, and five bytes of it give
  // 48.
  ASSERT_EQ(r.size(), 48u);
  EXPECT_EQ(r[0], 1);
  // The explicit 12 matters: without it the expected string would end at the first zero and the
  // padding would go unchecked.
  EXPECT_EQ(std::string(r.begin() + 1, r.begin() + 13), std::string("AB\0\0\0\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(std::string(r.begin() + 13, r.begin() + 25), std::string("WXYZ\0\0\0\0\0\0\0\0", 12));
  // These 14 characters fill the field completely, so no terminator is stored after them.
  EXPECT_EQ(std::string(r.begin() + 25, r.begin() + 39), "long text here");
  EXPECT_EQ(hx::GetU32(&r[39]), 5u);
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 43, r.end()), data);
}

TEST(MessageRecord, TextMessageIsOnePacketOfSixtyPlusN) {
  for (int32_t n : {0, 100}) {
    const auto data = Bytes(static_cast<size_t>(n));
    ASSERT_EQ(hx::CheckMessageArgs("a", "b", "c", data.data(), n, hx::kMessageDataMax), 0);
    const auto p = hx::BuildTextMessagePacket(hx::EncodeMessageRecord(1, "a", "b", "c", data.data(), n));
    const hx::PacketHeader h = hx::ReadHeader(p.data());
    // 17 header bytes and 43 record bytes make 60 even when the message has no data.
    EXPECT_EQ(p.size(), 60u + static_cast<size_t>(n));
    EXPECT_EQ(h.length, p.size());
    EXPECT_EQ(h.command, 22);
    EXPECT_EQ(h.cls, hx::kClassData);
    EXPECT_EQ(h.total, 1u);
    EXPECT_EQ(h.sequence, 1u);
    EXPECT_EQ(std::string(h.tag.data(), 4), "0001");
    EXPECT_EQ(p[17], 1) << "kind byte of a text message";
    EXPECT_EQ(hx::GetU32(&p[17 + 39]), static_cast<uint32_t>(n));
  }
}

TEST(MessageRecord, ArgumentLimits) {
  // Holds 2048 real bytes, so the cases that are refused for their length fail on the limit and
  // not on missing data.
  const auto data = Bytes(2048);
  // The limits are 4, 4 and 14 characters, and a data length from 0 up to the given maximum; the
  // cases sit on a limit or one past it. Null texts pass like empty ones.
  struct Case {
    const char *t1, *t2, *t3;
    int32_t n, max, result;
  } cases[] = {
      {"abcd", "efgh", "fourteen chars", 100, hx::kMessageDataMax, 0},
      {"abcde", "", "", 0, hx::kMessageDataMax, HX_ERR_INVALID_ARG},
      {"", "abcde", "", 0, hx::kMessageDataMax, HX_ERR_INVALID_ARG},
      {"", "", "fifteen chars!!", 0, hx::kMessageDataMax, HX_ERR_INVALID_ARG},
      {"", "", "", 101, hx::kMessageDataMax, HX_ERR_INVALID_ARG},
      {"", "", "", -1, hx::kMessageDataMax, HX_ERR_INVALID_ARG},
      {nullptr, nullptr, nullptr, 0, hx::kMessageDataMax, 0},
      {"", "", "", 2047, hx::kScanDataMax, 0},
      {"", "", "", 2048, hx::kScanDataMax, HX_ERR_INVALID_ARG},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hx::CheckMessageArgs(c.t1, c.t2, c.t3, data.data(), c.n, c.max), c.result)
        << (c.t1 ? c.t1 : "null") << " / " << c.n;
  EXPECT_EQ(hx::CheckMessageArgs("", "", "", nullptr, 3, hx::kScanDataMax), HX_ERR_INVALID_ARG) << "n bytes of nothing";
}

TEST(MessageRecord, ScannerInputIsCutAfterTheFirstThousandAndTwentyFourRecordBytes) {
  // The 1024-byte blocks are cut from the record, not from the data, so packet 1 has room for 1024
  // - 43 = 981 data bytes. With 982, one byte is left for a packet of 17 + 1 = 18. With 2047 the
  // record is 2090 bytes: 1024 + 1024 + 42.
  struct Case {
    int32_t n;
    std::vector<size_t> lengths;  // packet lengths
    std::vector<size_t> dataPerPacket;
  } cases[] = {
      {0, {60}, {0}},
      {981, {1041}, {981}},
      {982, {1041, 18}, {981, 1}},
      {2047, {1041, 1041, 59}, {981, 1024, 42}},
  };
  for (const Case& c : cases) {
    const auto data = Bytes(static_cast<size_t>(c.n));
    const auto record = hx::EncodeMessageRecord(hx::kKindScanInput, "S", "", "", data.data(), c.n);
    const auto packets = hx::BuildScanInputPackets(record);
    ASSERT_EQ(packets.size(), c.lengths.size()) << c.n;
    std::vector<uint8_t> carried;
    for (size_t i = 0; i < packets.size(); ++i) {
      const hx::PacketHeader h = hx::ReadHeader(packets[i].data());
      EXPECT_EQ(packets[i].size(), c.lengths[i]) << c.n << " packet " << i + 1;
      EXPECT_EQ(h.total, packets.size());
      EXPECT_EQ(h.sequence, i + 1);
      EXPECT_EQ(h.command, 22);
      // The 43 bytes before the data travel in packet 1 alone; later packets continue with data
      // right after their header.
      const size_t head = i == 0 ? 17 + 43 : 17;
      EXPECT_EQ(packets[i].size() - head, c.dataPerPacket[i]);
      carried.insert(carried.end(), packets[i].begin() + static_cast<std::ptrdiff_t>(head), packets[i].end());
    }
    EXPECT_EQ(packets[0][17], 0) << "kind byte of scanner input";
    EXPECT_EQ(hx::GetU32(&packets[0][17 + 39]), static_cast<uint32_t>(c.n)) << "the whole length, in packet 1";
    EXPECT_EQ(carried, data) << "data bytes in order, none lost or repeated";
  }
}

}  // namespace
}  // namespace hxtest
