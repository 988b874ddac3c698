// Request payloads and answer handling of the disk, folder, identity, clock
// and settings commands, against a scripted terminal.
#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "commands/service_id.h"
#include "support/port_fixture.h"

namespace hxtest {
namespace {

// Tests script the terminal's answer first, then call the public function on the open link, and
// finally read the request back from the fake. An answer stays in force until the next Answer or
// AckAll, so one script can serve several calls.
class Commands : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    link = Open();
  }
  // The terminal acknowledges every request with status.
  void AckAll(uint8_t status = 0) {
    // The status is captured by value because the handler is called after AckAll has returned.
    Answer([status](const hx::PacketHeader& h, const std::vector<uint8_t>&) { return Ack(h.command, status); });
  }
  // Returns a copy, empty when nothing was sent, so tests check the size before they index into it
  // where a missing packet is possible.
  std::vector<uint8_t> LastSent() {
    auto sent = fake.Sent(link);
    return sent.empty() ? std::vector<uint8_t>{} : sent.back();
  }
  int32_t link = 0;
};

TEST_F(Commands, RenameSendsAnElevenByteNameRecordOrRefusesNonEightDotThree) {
  AckAll();
  // A record is eight name bytes and three type bytes, zero-filled and without the dot. The split
  // is at the last dot, so A.B.TXT gives the name A.B and the type TXT. A name without any dot is
  // refused, while an empty name or type is accepted.
  struct Case {
    const char* name;
    int32_t result;
    std::vector<uint8_t> record;
  } cases[] = {
      {"REPORT.TXT", 0, {'R', 'E', 'P', 'O', 'R', 'T', 0, 0, 'T', 'X', 'T'}},
      {"A.C", 0, {'A', 0, 0, 0, 0, 0, 0, 0, 'C', 0, 0}},
      {".X", 0, {0, 0, 0, 0, 0, 0, 0, 0, 'X', 0, 0}},
      {"NAME.", 0, {'N', 'A', 'M', 'E', 0, 0, 0, 0, 0, 0, 0}},
      {"A.B.TXT", 0, {'A', '.', 'B', 0, 0, 0, 0, 0, 'T', 'X', 'T'}},
      {"LONGNAME1.TXT", HX_ERR_INVALID_ARG, {}},
      {"README", HX_ERR_INVALID_ARG, {}},
      {"A.HTML", HX_ERR_INVALID_ARG, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = fake.Sent(link).size();
    EXPECT_EQ(HX_RenameFile(link, "\\D\\OLD.TXT", c.name), c.result);
    if (c.result != 0) {
      EXPECT_EQ(fake.Sent(link).size(), before) << "nothing sent";
      continue;
    }
    const auto p = LastSent();
    // 17 header bytes, a 2-byte path length, the 10-byte path and the 11-byte record make 40.
    ASSERT_EQ(p.size(), 30u + 10u);
    EXPECT_EQ(p[3], 6);
    EXPECT_EQ(hx::GetU16(p.data() + 17), 10);
    EXPECT_EQ(std::string(p.begin() + 19, p.begin() + 29), "\\D\\OLD.TXT");
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 29, p.end()), c.record);
  }
  EXPECT_EQ(HX_CreateFolder(link, "X"), 0) << "a refused rename left the port free";
}

TEST_F(Commands, PathCommandsSendCountedPathsAndRefuseOverlongOnes) {
  AckAll();
  EXPECT_EQ(HX_CreateFolder(link, "\\DATA"), 0);
  const auto p = LastSent();
  // The path follows the 17-byte header as a 16-bit length, low byte first, and then its
  // characters without a terminator.
  EXPECT_EQ(p, (std::vector<uint8_t>{24, 0, 0, 4, '0', '0', '0', '1',  1,   0,   0,   0,
                                     1,  0, 0, 0, 0,   5,   0,   '\\', 'D', 'A', 'T', 'A'}));
  // 17 header bytes, 2 length bytes and 4181 characters make exactly 4200; one more character no
  // longer fits.
  const std::string longest(4181, 'p'), tooLong(4182, 'p');
  EXPECT_EQ(HX_DeleteFile(link, longest.c_str()), 0);
  EXPECT_EQ(LastSent().size(), 4200u) << "the longest path fills the command buffer";
  const size_t before = fake.Sent(link).size();
  // The count starts at 5 to show that a refused listing still resets it to 0.
  int32_t count = 5, size = 0;
  EXPECT_EQ(HX_DeleteFolder(link, tooLong.c_str()), HX_ERR_INVALID_ARG);
  EXPECT_EQ(HX_DirDisk(link, tooLong.c_str(), &count, nullptr, &size), HX_ERR_INVALID_ARG);
  EXPECT_EQ(count, 0);
  // The 11-byte name record shares the buffer: 17 + 2 + 4171 + 11 = 4201, one byte too many,
  // although this path alone would be accepted by a delete.
  EXPECT_EQ(HX_RenameFile(link, std::string(4171, 'p').c_str(), "A.B"), HX_ERR_INVALID_ARG);
  EXPECT_EQ(fake.Sent(link).size(), before);
  // The terminal's status comes back added to 2600, so 3 becomes 2603.
  AckAll(3);
  EXPECT_EQ(HX_DeleteFile(link, "X"), 2603);
}

TEST_F(Commands, DiskSizeAndFormat) {
  Answer([](const hx::PacketHeader& h, const std::vector<uint8_t>& req) {
    // The first payload byte holds the low byte of the disk number, so disk 1 is answered with
    // status 2 and disk 0 with success.
    if (h.command == 3) return Data(3, {static_cast<uint8_t>(req[17] == 1 ? 2 : 0)});
    std::vector<uint8_t> p(8);
    // The answer carries the total and the free amount only. The used amount is derived from them:
    // 1000 - 250 = 750.
    hx::PutU32(p.data(), 1000);
    hx::PutU32(p.data() + 4, 250);
    return Data(1, p);
  });
  int32_t disk = 7, total = 0, used = 0, free = 0;
  ASSERT_EQ(HX_GetDiskSize(link, &disk, &total, &used, &free), 0);
  EXPECT_EQ(LastSent().size(), 21u);
  EXPECT_EQ(hx::GetU32(LastSent().data() + 17), 7u);
  EXPECT_EQ(total, 1000);
  EXPECT_EQ(used, 750);
  EXPECT_EQ(free, 250);
  disk = 0;
  EXPECT_EQ(HX_FormatDisk(link, &disk), 0);
  disk = 1;
  EXPECT_EQ(HX_FormatDisk(link, &disk), 2602);
}

TEST_F(Commands, VersionIsSignedAndInformationSwapsTheFourthAndFifthFields) {
  Answer([](const hx::PacketHeader& h, const std::vector<uint8_t>&) {
    // Both version bytes are signed: 0x81 is 129, which reads as 129 - 256 = -127.
    if (h.command == 16) return Data(16, {0x02, 0x81});
    std::vector<uint8_t> info(160);
    // Each of the eight 20-byte fields is filled with its own number from 1 to 8, so any output
    // shows which field it was copied from.
    for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<uint8_t>(i / 20 + 1);
    return Data(17, info);
  });
  int32_t a = 0, b = 0;
  ASSERT_EQ(HX_GetPDTProtocolVer(link, &a, &b), 0);
  EXPECT_EQ(LastSent().size(), 17u);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, -127);
  char out[8][21];
  std::memset(out, '#', sizeof out);
  ASSERT_EQ(HX_GetPDTInformation(link, out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7]), 0);
  // The fourth output receives field 5 and the fifth receives field 4; the others keep their
  // order.
  const int field[8] = {1, 2, 3, 5, 4, 6, 7, 8};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(out[i][0], field[i]) << "output " << i + 1;
    EXPECT_EQ(out[i][19], field[i]);
    EXPECT_EQ(out[i][20], '#') << "exactly 20 bytes, no terminator";
  }
}

TEST_F(Commands, ClockAndIdentifiersSendTheirPayloads) {
  AckAll();
  EXPECT_EQ(HX_SetPDTTime(link, "20261222153000"), 0);
  auto p = LastSent();
  EXPECT_EQ(p.size(), 31u);
  EXPECT_EQ(std::string(p.begin() + 17, p.end()), "20261222153000");

  EXPECT_EQ(HX_SetAgentID(link, "ABCD", "12345678"), 0);
  p = LastSent();
  // Both agent identifiers carry a count byte: 17 + 1 + 4 + 1 + 8 = 31.
  ASSERT_EQ(p.size(), 31u);
  EXPECT_EQ(p[17], 4);
  EXPECT_EQ(std::string(p.begin() + 18, p.begin() + 22), "ABCD");
  EXPECT_EQ(p[22], 8);
  EXPECT_EQ(std::string(p.begin() + 23, p.end()), "12345678");

  EXPECT_EQ(HX_SetServiceID(link, "SERVICE1", ""), 0);
  // The first service identifier is always 8 bytes and has no count. An empty second one adds
  // nothing, not even a zero count, giving 17 + 8 = 25; "abc" adds a count and three characters,
  // giving 29.
  EXPECT_EQ(LastSent().size(), 25u);
  EXPECT_EQ(HX_SetServiceID(link, "SERVICE1", "abc"), 0);
  p = LastSent();
  ASSERT_EQ(p.size(), 29u);
  EXPECT_EQ(p[25], 3);

  const size_t before = fake.Sent(link).size();
  const int32_t purges = fake.Count("PurgeErrStat");
  EXPECT_EQ(HX_SetServiceID(link, "SEVEN77", ""), HX_ERR_INVALID_ARG);
  EXPECT_EQ(HX_SetServiceID(link, "NINECHARS", ""), HX_ERR_INVALID_ARG);
  EXPECT_EQ(HX_SetServiceID(link, "SERVICE1", "123456789"), HX_ERR_INVALID_ARG);
  EXPECT_EQ(fake.Count("PurgeErrStat"), purges) << "service identifiers are checked before the purge";
  EXPECT_EQ(HX_SetAgentID(link, "ABC", "ABCD"), HX_ERR_INVALID_ARG);
  EXPECT_EQ(HX_SetAgentID(link, "ABCD", "123456789"), HX_ERR_INVALID_ARG);
  EXPECT_EQ(fake.Count("PurgeErrStat"), purges + 2) << "agent identifiers after it";
  EXPECT_EQ(fake.Sent(link).size(), before);
  AckAll(3);
  EXPECT_EQ(HX_SetPDTTime(link, "20261222153000"), 2603);
}

// A refused argument must never claim the port, not even for a moment: a
// command starting on another thread at that moment would get 2810.
TEST_F(Commands, RefusedArgumentsNeverTouchTheBusyFlag) {
  auto port = Port(link);
  std::atomic<int> busyAtPurge{0};
  // The busy flag is sampled during the purge, inside the call. Looking only after the call would
  // miss a port that was claimed and released again before the error returned.
  fake.OnPurgeErrStat([&](int32_t) { busyAtPurge += port->Link().IsBusy() ? 1 : 0; });
  int32_t n = 0, count = 0;
  char* none[8] = {};
  unsigned char id[8];
  struct Case {
    const char* what;
    // The calls are stored and not run while the table is built, so each one runs after the
    // counter has been reset.
    std::function<int32_t()> call;
  } cases[] = {
      {"rename: no dot", [&] { return HX_RenameFile(link, "\\A.TXT", "README"); }},
      {"rename: long name", [&] { return HX_RenameFile(link, "\\A.TXT", "LONGNAME1.TXT"); }},
      {"rename: long type", [&] { return HX_RenameFile(link, "\\A.TXT", "A.HTML"); }},
      {"rename: no path", [&] { return HX_RenameFile(link, nullptr, "A.TXT"); }},
      {"agent: short", [&] { return HX_SetAgentID(link, "ABC", "ABCD"); }},
      {"agent: long", [&] { return HX_SetAgentID(link, "ABCD", "123456789"); }},
      {"agent: null", [&] { return HX_SetAgentID(link, nullptr, "ABCD"); }},
      {"service: short", [&] { return HX_SetServiceID(link, "SEVEN77", ""); }},
      {"folder: null", [&] { return HX_CreateFolder(link, nullptr); }},
      {"delete: overlong", [&] { return HX_DeleteFile(link, std::string(5000, 'x').c_str()); }},
      {"disk size: null", [&] { return HX_GetDiskSize(link, &n, nullptr, &n, &n); }},
      {"listing: null path", [&] { return HX_DirDisk(link, nullptr, &count, nullptr, &n); }},
      {"format: null", [&] { return HX_FormatDisk(link, nullptr); }},
      {"clock: null", [&] { return HX_SetPDTTime(link, nullptr); }},
      {"information: null",
       [&] {
         return HX_GetPDTInformation(link, none[0], none[1], none[2], none[3], none[4], none[5], none[6], none[7]);
       }},
      {"version: null", [&] { return HX_GetPDTProtocolVer(link, &n, nullptr); }},
      {"service id: null", [&] { return HX_GetServiceID(link, id, nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    busyAtPurge = 0;
    EXPECT_EQ(c.call(), HX_ERR_INVALID_ARG);
    EXPECT_EQ(busyAtPurge.load(), 0) << "the port was claimed before the argument was refused";
    EXPECT_FALSE(port->Link().IsBusy());
  }
  EXPECT_TRUE(fake.Sent(link).empty());
  // The hook refers to locals of this test and must be removed before they go out of scope.
  fake.OnPurgeErrStat(nullptr);
}

TEST_F(Commands, ServiceIdentifiersComeBackUnscrambled) {
  std::vector<uint8_t> answer = {'S', 'E', 'R', 'V', 'I', 'C', 'E', '1', 3, 'x', 'y', 'z'};
  // The two identifiers are scrambled separately, each starting at position 0, and the count
  // between them at index 8 stays plain.
  hx::ScrambleServiceId(answer.data(), 8);
  hx::ScrambleServiceId(answer.data() + 9, 3);
  // The answer is captured by reference, so changing its count byte below changes the next reply
  // without a new script.
  Answer([&](const hx::PacketHeader&, const std::vector<uint8_t>&) { return Data(21, answer); });
  unsigned char id[9] = {}, rest[9];
  std::memset(rest, '#', sizeof rest);
  ASSERT_EQ(HX_GetServiceID(link, id, rest), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(id), 8), "SERVICE1");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), 4), "xyz#");

  // 9 is one above the longest second identifier. 0x80 and 0xFF would be negative as signed bytes
  // and would slip past a signed check against 8.
  for (uint8_t bad : {uint8_t{9}, uint8_t{0x80}, uint8_t{0xFF}}) {
    answer[8] = bad;
    std::memset(rest, '#', sizeof rest);
    EXPECT_EQ(HX_GetServiceID(link, id, rest), HX_ERR_INVALID_ARG);
    EXPECT_EQ(rest[0], '#') << "nothing written";
  }
  answer[8] = 0;
  EXPECT_EQ(HX_GetServiceID(link, id, rest), 0);
  EXPECT_EQ(rest[0], '#') << "an empty second identifier leaves rest untouched";
}

TEST(ServiceId, UnscramblingIsABijectionOverAllBytesAtEveryPosition) {
  // The result may depend on the position, so each position is tested with all 256 values. 256
  // different results out of 256 possible ones mean that no byte is lost and each can be reversed.
  for (int pos = 0; pos < 5; ++pos) {
    bool seen[256] = {};
    for (int v = 0; v < 256; ++v) {
      uint8_t buf[5] = {};
      buf[pos] = static_cast<uint8_t>(v);
      hx::UnscrambleServiceId(buf, 5);
      EXPECT_FALSE(seen[buf[pos]]) << "position " << pos << " value " << v;
      seen[buf[pos]] = true;
    }
  }
  uint8_t text[8] = {'A', 'g', '~', ' ', '0', '9', 'z', 'Q'};
  uint8_t copy[8];
  std::memcpy(copy, text, 8);
  hx::ScrambleServiceId(copy, 8);
  // Without this check a pair of functions that change nothing would also pass the round trip.
  EXPECT_NE(std::memcmp(copy, text, 8), 0);
  hx::UnscrambleServiceId(copy, 8);
  EXPECT_EQ(std::memcmp(copy, text, 8), 0);
  hx::UnscrambleServiceId(copy, 0);
  EXPECT_EQ(std::memcmp(copy, text, 8), 0) << "a count of 0 changes nothing";
}

}  // namespace
}  // namespace hxtest
