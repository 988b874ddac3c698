// The simulated terminal fed request packets directly: answers, storage
// effects, path confinement, and the fault plan.
#include "sim/terminal.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <sys/utime.h>
#else
#include <utime.h>
#endif

#include <cstring>
#include <ctime>

#include "commands/service_id.h"
#include "tests/sim/sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using simtest::Counted;
using simtest::Disk;
using simtest::Payload;
using simtest::Request;

// Checks how a simulated terminal answers raw request packets and what those requests do to its
// folders on the host. The fixture starts a terminal over a temporary root, builds a request,
// hands it to Handle and unpacks the answer as a status, a one-packet payload or a joined listing.
// Tests then look at the host folders directly, so an answer and its effect are checked apart.
// Replacing the terminal does not replace the root: stored files outlive a change of fault plan,
// while packet counts and the random sequence start again.
class SimTerminal : public ::testing::Test {
 protected:
  void SetUp() override { Reset({}); }
  // Builds a new terminal over the same root, so files written before the call are still there
  // afterwards. A failed ASSERT returns from Reset only: in SetUp it keeps the test body from
  // running, but a test that calls Reset itself carries on.
  void Reset(hxsim::FaultPlan faults) {
    hxsim::TerminalConfig cfg;
    cfg.root = dir_.path();
    cfg.faults = faults;
    term_ = std::make_unique<hxsim::Terminal>(cfg);
    std::string err;
    ASSERT_TRUE(term_->Prepare(&err)) << err;
  }
  hxsim::Answer Send(uint8_t code, const std::vector<uint8_t>& payload = {}) {
    const auto req = Request(code, payload);
    return term_->Handle(req.data(), req.size());
  }
  // The status of a single acknowledgement, checking its form.
  int AckStatus(uint8_t code, const std::vector<uint8_t>& payload) {
    const auto a = Send(code, payload);
    // -1 cannot be a status byte, so silence or an answer of several packets fails a comparison
    // with any expected status.
    if (a.packets.size() != 1) return -1;
    const auto& p = a.packets[0];
    EXPECT_EQ(p.size(), 18u);
    EXPECT_EQ(p[2], hx::kClassAck);
    EXPECT_EQ(p[3], code);
    return p.size() == 18 ? p[17] : -1;
  }
  std::vector<uint8_t> Data(uint8_t code, const std::vector<uint8_t>& payload = {}) {
    const auto a = Send(code, payload);
    EXPECT_EQ(a.packets.size(), 1u);
    if (a.packets.empty()) return {};
    EXPECT_EQ(a.packets[0][2], hx::kClassData);
    EXPECT_EQ(hx::GetU32(a.packets[0].data() + 8), 1u);
    return Payload(a.packets[0]);
  }
  // Joins the payloads in the order the packets were returned, without looking at class or
  // sequence. A refusal sent as an acknowledgement would leave its status byte here, so an empty
  // result also shows that no status was sent.
  std::vector<uint8_t> Listing(const std::string& path) {
    std::vector<uint8_t> all;
    for (const auto& p : Send(2, Counted(path)).packets) {
      const auto pl = Payload(p);
      all.insert(all.end(), pl.begin(), pl.end());
    }
    return all;
  }
  // The reference to an array of 12 accepts an 11-character literal plus its closing zero, so a
  // record of the wrong length does not compile. The 11 bytes are 8 for the name and 3 for the
  // extension, zero-padded; the closing zero is not sent.
  std::vector<uint8_t> RenamePayload(const std::string& path, const char (&rec)[12]) {
    auto p = Counted(path);
    p.insert(p.end(), rec, rec + 11);
    return p;
  }
  fs::path D0() const { return dir_.path() / "0"; }

  // Declared before term_ and so destroyed after it: the terminal is gone before its folders are
  // removed.
  simtest::TempDir dir_;
  std::unique_ptr<hxsim::Terminal> term_;
};

TEST_F(SimTerminal, PreparesOneFolderPerDisk) {
  EXPECT_TRUE(fs::is_directory(dir_.path() / "0"));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "1"));
  EXPECT_FALSE(fs::exists(dir_.path() / "2"));
}

// Sizes are rounded up file by file: 3000 bytes count as 3 KiB and the single byte in SUB as 1, so
// 65536 - 4 = 65532 are left. The folder itself adds nothing. A disk number out of range gives two
// zeros, not a refusal.
TEST_F(SimTerminal, DiskSizeCountsKiBUsedPerDisk) {
  auto sizes = [&](int disk) {
    const auto d = Data(1, Disk(disk));
    EXPECT_EQ(d.size(), 8u);
    return std::make_pair(hx::GetU32(d.data()), hx::GetU32(d.data() + 4));
  };
  EXPECT_EQ(sizes(0), std::make_pair(65536u, 65536u));
  simtest::WriteFile(D0() / "A.DAT", 3000);  // 3 KiB once rounded up
  fs::create_directory(D0() / "SUB");
  simtest::WriteFile(D0() / "SUB" / "B.DAT", 1);
  EXPECT_EQ(sizes(0), std::make_pair(65536u, 65532u));
  EXPECT_EQ(sizes(1), std::make_pair(65536u, 65536u));
  EXPECT_EQ(sizes(7), std::make_pair(0u, 0u));
  EXPECT_EQ(sizes(-1), std::make_pair(0u, 0u));
}

TEST_F(SimTerminal, ListsRecordsSortedWithNamesSizesAttributesAndTimes) {
  simtest::WriteFile(D0() / "README.TXT", 1234);
  fs::create_directory(D0() / "DATA");
  simtest::WriteFile(D0() / "a.c", 5);                   // shown upper-cased
  simtest::WriteFile(D0() / "longfilename.text", 5);     // not 8.3: not shown
#ifndef _WIN32                                           // symbolic links need a privilege on Windows
  fs::create_symlink("/etc/passwd", D0() / "LINK.TXT");  // links are not shown
#endif
  struct tm tm = {};
  tm.tm_year = 2026 - 1900, tm.tm_mon = 4, tm.tm_mday = 17, tm.tm_hour = 9, tm.tm_min = 8, tm.tm_sec = 7;
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
#ifdef _WIN32
  struct _utimbuf times = {t, t};
  ASSERT_EQ(_utime((D0() / "README.TXT").string().c_str(), &times), 0);
#else
  struct utimbuf times = {t, t};
  ASSERT_EQ(utime((D0() / "README.TXT").c_str(), &times), 0);
#endif

  const auto l = Listing("\\");
  // Each record has 32 bytes: the name in bytes 0 to 10, the attribute at 11, the size at 12, 14
  // time digits from 16 and two zero bytes. The order follows the upper-cased names; sorted by its
  // raw bytes, a.c would come last.
  ASSERT_EQ(l.size(), 3u * 32);
  auto name = [&](int i) { return std::string(reinterpret_cast<const char*>(&l[32 * i]), 11); };
  EXPECT_EQ(name(0), std::string("A\0\0\0\0\0\0\0C\0\0", 11));
  EXPECT_EQ(name(1), std::string("DATA\0\0\0\0\0\0\0", 11));
  EXPECT_EQ(name(2), std::string("README\0\0TXT", 11));
  EXPECT_EQ(l[11], 0);
  EXPECT_EQ(l[32 + 11], hxsim::kAttrFolder);
  EXPECT_EQ(hx::GetU32(&l[12]), 5u);
  EXPECT_EQ(hx::GetU32(&l[32 + 12]), 0u);
  EXPECT_EQ(hx::GetU32(&l[64 + 12]), 1234u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&l[64 + 16]), 14), "20260517090807");
  EXPECT_EQ(l[64 + 30], 0);
  EXPECT_EQ(l[64 + 31], 0);

  // A file path lists that one file; a missing or refused path lists nothing.
  EXPECT_EQ(Listing("readme.txt").size(), 32u);
  EXPECT_TRUE(Listing("NOPE").empty());
  EXPECT_TRUE(Listing("..\\").empty());
  const auto a = Send(2, Counted("NOPE"));
  ASSERT_EQ(a.packets.size(), 1u);
  // An empty listing is still one packet, the 17-byte header alone, so the host is not left
  // waiting.
  EXPECT_EQ(a.packets[0].size(), 17u);
}

// 40 records of 32 bytes make 1280 bytes: one block of 1024 and one of 256. Since 1024 is a
// multiple of 32, no record is split between packets.
TEST_F(SimTerminal, LongListingsComeInNumberedBlocksOf1024Bytes) {
  for (int i = 0; i < 40; ++i) simtest::WriteFile(D0() / simtest::NumberedName("F", 100 + i, ".DAT"), 1);
  const auto a = Send(2, Counted(""));
  ASSERT_EQ(a.packets.size(), 2u);
  EXPECT_EQ(a.packets[0].size(), 17u + 1024);
  EXPECT_EQ(a.packets[1].size(), 17u + 256);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(hx::GetU32(a.packets[i].data() + 8), 2u);
    EXPECT_EQ(hx::GetU32(a.packets[i].data() + 12), i + 1);
    EXPECT_EQ(a.packets[i][3], 2);
  }
}

TEST_F(SimTerminal, PdtListsEveryDiskTopFolderAsCrLfLines) {
  simtest::WriteFile(D0() / "A.TXT", 12);
  fs::create_directory(dir_.path() / "1" / "LOGS");
  const auto l = Listing("pdt");
  EXPECT_EQ(std::string(l.begin(), l.end()), "0:\\A.TXT 12\r\n1:\\LOGS\\\r\n");
}

TEST(SimStorage, PathsStayInsideTheirDisk) {
  simtest::TempDir dir;
  fs::create_directories(dir.path() / "0" / "SUB");
#ifndef _WIN32  // symbolic links need a privilege on Windows
  // OUT points back at the root, so OUT\1 would reach disk 1 by way of disk 0 if the link were
  // followed.
  fs::create_symlink(dir.path(), dir.path() / "0" / "OUT");
#endif
  hxsim::Storage s(dir.path(), 2, 100);
  ASSERT_TRUE(s.Prepare(nullptr));
  const fs::path d0 = dir.path() / "0", d1 = dir.path() / "1";
  // Resolve gives a host path without asking whether the target exists: X.TXT and NEW do not, yet
  // both give 0. Names are upper-cased, both kinds of slash separate, a single dot is dropped and
  // a leading number picks the disk. The host column is compared for status 0 only.
  struct Case {
    const char* path;
    uint8_t status;
    fs::path host;
  } cases[] = {
      {"", 0, d0},
      {"\\", 0, d0},
      {"/SUB/x.txt", 0, d0 / "SUB" / "X.TXT"},
      {"sub\\.\\A", 0, d0 / "SUB" / "A"},
      {"1:", 0, d1},
      {"1:\\NEW", 0, d1 / "NEW"},
      {"0:/SUB", 0, d0 / "SUB"},
      {"..", hxsim::kStatusBadPath, {}},
      {"SUB\\..\\..\\1", hxsim::kStatusBadPath, {}},
      {"/etc/../../x", hxsim::kStatusBadPath, {}},
      {"C:\\WINDOWS", hxsim::kStatusBadPath, {}},
      {"\\\\server\\share", hxsim::kStatusBadPath, {}},
      {"//host/x", hxsim::kStatusBadPath, {}},
      {"2:\\", hxsim::kStatusNoDisk, {}},
      {"LONGNAME1.TXT", hxsim::kStatusBadPath, {}},
      {"A.HTML", hxsim::kStatusBadPath, {}},
      {"A*.TXT", hxsim::kStatusBadPath, {}},
      {"SUB\\A:B", hxsim::kStatusBadPath, {}},
#ifndef _WIN32
      {"OUT", hxsim::kStatusBadPath, {}},
      {"OUT\\1", hxsim::kStatusBadPath, {}},
#endif
  };
  for (const Case& c : cases) {
    fs::path host;
    EXPECT_EQ(s.Resolve(c.path, &host), c.status) << c.path;
    if (c.status == 0) {
      EXPECT_EQ(host, c.host) << c.path;
    }
  }
  fs::path host;
  EXPECT_EQ(s.Resolve(std::string("A\0B", 3), &host), hxsim::kStatusBadPath);
}

// One run of steps, each relying on what the earlier ones left on disk. Command 4 makes a folder,
// 5 removes an empty one, 6 renames and 7 deletes a file. The last removal of DATA works only
// because both files in it have been deleted by then.
TEST_F(SimTerminal, FolderAndFileCommandsChangeTheStorage) {
  EXPECT_EQ(AckStatus(4, Counted("\\Data")), 0);
  EXPECT_TRUE(fs::is_directory(D0() / "DATA"));
  EXPECT_EQ(AckStatus(4, Counted("data")), hxsim::kStatusExists);
  EXPECT_EQ(AckStatus(4, Counted("X\\Y")), hxsim::kStatusNotFound);
  EXPECT_EQ(AckStatus(4, Counted("..\\ESCAPE")), hxsim::kStatusBadPath);
  EXPECT_FALSE(fs::exists(dir_.path() / "ESCAPE"));
  EXPECT_EQ(AckStatus(4, Counted("1:\\LOGS")), 0);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "1" / "LOGS"));

  simtest::WriteFile(D0() / "DATA" / "OLD.TXT", 10);
  EXPECT_EQ(AckStatus(5, Counted("DATA")), hxsim::kStatusNotEmpty);
  EXPECT_EQ(AckStatus(7, Counted("DATA")), hxsim::kStatusWrongKind);
  EXPECT_EQ(AckStatus(5, Counted("DATA\\OLD.TXT")), hxsim::kStatusWrongKind);
  EXPECT_EQ(AckStatus(5, Counted("\\")), hxsim::kStatusBadPath);

  EXPECT_EQ(AckStatus(6, RenamePayload("DATA\\old.txt", "REPORT\0\0TXT")), 0);
  EXPECT_TRUE(fs::exists(D0() / "DATA" / "REPORT.TXT"));
  EXPECT_FALSE(fs::exists(D0() / "DATA" / "OLD.TXT"));
  EXPECT_EQ(AckStatus(6, RenamePayload("DATA\\REPORT.TXT", "A\0\0\0\0\0\0\0C\0\0")), 0);
  EXPECT_TRUE(fs::exists(D0() / "DATA" / "A.C"));
  simtest::WriteFile(D0() / "DATA" / "B.TXT", 1);
  EXPECT_EQ(AckStatus(6, RenamePayload("DATA\\B.TXT", "A\0\0\0\0\0\0\0C\0\0")), hxsim::kStatusExists);
  EXPECT_EQ(AckStatus(6, RenamePayload("DATA\\B.TXT", "\0\0\0\0\0\0\0\0TXT")), hxsim::kStatusBadPath);
  EXPECT_EQ(AckStatus(6, RenamePayload("DATA\\B.TXT", "..\0\0\0\0\0\0\0\0\0")), hxsim::kStatusBadPath);
  EXPECT_EQ(AckStatus(6, RenamePayload("DATA\\NONE.TXT", "Z\0\0\0\0\0\0\0\0\0\0")), hxsim::kStatusNotFound);
  EXPECT_EQ(AckStatus(6, Counted("DATA\\B.TXT")), hxsim::kStatusBadRequest);  // no name record

  EXPECT_EQ(AckStatus(7, Counted("DATA\\A.C")), 0);
  EXPECT_EQ(AckStatus(7, Counted("DATA\\A.C")), hxsim::kStatusNotFound);
  EXPECT_EQ(AckStatus(7, Counted("DATA\\B.TXT")), 0);
  EXPECT_EQ(AckStatus(5, Counted("DATA")), 0);
  EXPECT_FALSE(fs::exists(D0() / "DATA"));
  EXPECT_EQ(AckStatus(7, {0x05}), hxsim::kStatusBadRequest);  // truncated counted path
}

TEST_F(SimTerminal, AcknowledgementsCopyTotalSequenceAndAttempt) {
  auto req = Request(4, Counted("NEW"));
  // Offsets 8 and 12 hold the total and the sequence. With 3 and 2 there, an acknowledgement that
  // simply filled in 1 and 1 would fail the test.
  hx::PutU32(req.data() + 8, 3);
  hx::PutU32(req.data() + 12, 2);
  hx::SetAttempt(req.data(), 2);
  const auto a = term_->Handle(req.data(), req.size());
  ASSERT_EQ(a.packets.size(), 1u);
  const auto& p = a.packets[0];
  EXPECT_EQ(hx::GetU16(p.data()), 18);
  EXPECT_EQ(std::string(p.begin() + 4, p.begin() + 8), "0001");
  EXPECT_EQ(hx::GetU32(p.data() + 8), 3u);
  EXPECT_EQ(hx::GetU32(p.data() + 12), 2u);
  EXPECT_EQ(p[16], 2);
}

TEST_F(SimTerminal, FormatEmptiesOnlyThatDisk) {
  fs::create_directories(D0() / "A" / "B");
  simtest::WriteFile(D0() / "A" / "B" / "F.TXT", 10);
  simtest::WriteFile(dir_.path() / "1" / "KEEP.TXT", 10);
  // Format answers with a data packet holding one status byte, not with an acknowledgement, hence
  // Data and not AckStatus. The braces make a vector of one zero byte, not an empty one.
  EXPECT_EQ(Data(3, Disk(0)), std::vector<uint8_t>{0});
  EXPECT_TRUE(fs::is_empty(D0()));
  EXPECT_TRUE(fs::exists(dir_.path() / "1" / "KEEP.TXT"));
  EXPECT_EQ(Data(3, Disk(5)), std::vector<uint8_t>{hxsim::kStatusNoDisk});
}

TEST_F(SimTerminal, IdentityVersionAndInformationBlock) {
  EXPECT_EQ(Data(16), (std::vector<uint8_t>{2, 1}));
  // The text fields checked here start at multiples of 20 and are read as C strings, so each needs
  // a zero after its text: SIM0000001 takes bytes 20 to 29 and byte 30 ends it.
  const auto info = Data(17);
  ASSERT_EQ(info.size(), 160u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data())), "HX-SIM 100");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data() + 20)), "SIM0000001");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data() + 60)), "HW A1");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data() + 80)), "BOOT 1.0");
  EXPECT_EQ(info[20 + 10], 0);  // zero-padded
}

TEST_F(SimTerminal, SetTimeKeepsTheOffsetAndShiftsListingTimes) {
  simtest::WriteFile(D0() / "F.TXT", 1);
  const time_t later = time(nullptr) + 86400 * 3;
  const struct tm tm = hxtest::LocalTime(later);
  char rec[15];
  strftime(rec, sizeof rec, "%Y%m%d%H%M%S", &tm);
  EXPECT_EQ(AckStatus(18, std::vector<uint8_t>(rec, rec + 14)), 0);
  // The 5 seconds allow for the time that passes between reading the clock in the test and in the
  // terminal.
  EXPECT_NEAR(static_cast<double>(term_->ClockOffsetSeconds()), 86400.0 * 3, 5.0);
  const auto l = Listing("");
  ASSERT_EQ(l.size(), 32u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&l[16]), 8), std::string(rec, 8));

  // In turn: 13 digits, 30 February, month 13, a letter in the last place, and hour 24 with minute
  // 60.
  for (const char* bad : {"2026023012000", "20260230120000", "20261301120000", "2026010112000x", "20260101246000"}) {
    const std::string s(bad);
    EXPECT_EQ(AckStatus(18, std::vector<uint8_t>(s.begin(), s.end())), hxsim::kStatusBadRequest) << bad;
  }
}

TEST_F(SimTerminal, AgentIdsAreStoredFromCountedTexts) {
  // The count bytes are literals of their own because a hex escape takes in every hex digit after
  // it: written together, \x04 would swallow ABCD as well.
  const std::string ok = std::string("\x04") + "ABCD" + "\x08" + "12345678";
  EXPECT_EQ(AckStatus(19, std::vector<uint8_t>(ok.begin(), ok.end())), 0);
  EXPECT_EQ(term_->AgentId(0), "ABCD");
  EXPECT_EQ(term_->AgentId(1), "12345678");
  // The first payload promises 8 characters and has 4. In the second the counts are right, but
  // lengths of 3 and 4 are refused where 4 and 8 were taken.
  for (const std::string& bad : {std::string("\x04") + "ABCD" + "\x08" + "1234",  // short
                                 std::string("\x03") + "ABC" + "\x04" + "1234"}) {
    EXPECT_EQ(AckStatus(19, std::vector<uint8_t>(bad.begin(), bad.end())), hxsim::kStatusBadRequest);
  }
  EXPECT_EQ(term_->AgentId(0), "ABCD");
}

TEST_F(SimTerminal, ServiceIdsComeBackScrambledSoThatTheHostRestoresThem) {
  // Results go out through pointers because the ASSERT macros need a function that returns void.
  // The answer is 8 scrambled bytes, a length byte, then that many scrambled bytes.
  auto get = [&](std::string* a, std::string* b) {
    const auto d = Data(21);
    ASSERT_GE(d.size(), 9u);
    std::vector<uint8_t> id(d.begin(), d.begin() + 8);
    const size_t n = d[8];
    ASSERT_EQ(d.size(), 9 + n);
    std::vector<uint8_t> id2(d.begin() + 9, d.end());
    hx::UnscrambleServiceId(id.data(), 8);
    hx::UnscrambleServiceId(id2.data(), static_cast<int>(n));
    *a = std::string(id.begin(), id.end());
    *b = std::string(id2.begin(), id2.end());
    // Without this check, a scrambling and a restoring routine that both did nothing would pass
    // the round trip.
    EXPECT_NE(std::string(d.begin(), d.begin() + 8), *a);
  };
  const std::string both = std::string("SERVICE1") + "\x03" + "XYZ";
  EXPECT_EQ(AckStatus(20, std::vector<uint8_t>(both.begin(), both.end())), 0);
  std::string a, b;
  get(&a, &b);
  EXPECT_EQ(a, "SERVICE1");
  EXPECT_EQ(b, "XYZ");
  const std::string one = "ABCDEFGH";
  EXPECT_EQ(AckStatus(20, std::vector<uint8_t>(one.begin(), one.end())), 0);
  get(&a, &b);
  EXPECT_EQ(a, "ABCDEFGH");
  EXPECT_EQ(b, "");
  const std::string tooLong = std::string("SERVICE1") + "\x09" + "123456789";
  EXPECT_EQ(AckStatus(20, std::vector<uint8_t>(tooLong.begin(), tooLong.end())), hxsim::kStatusBadRequest);
  EXPECT_EQ(AckStatus(20, {'S', 'H', 'O', 'R', 'T'}), hxsim::kStatusBadRequest);
}

TEST_F(SimTerminal, PacketsThatAreNotRequestsGetNoAnswer) {
  auto ack = hx::BuildPacket(4, nullptr, 0, 1, 1, hx::kClassAck);
  EXPECT_TRUE(term_->Handle(ack.data(), ack.size()).packets.empty());
  auto late = hx::BuildPacket(16, nullptr, 0, 1, 2);
  EXPECT_TRUE(term_->Handle(late.data(), late.size()).packets.empty());
  auto req = Request(16);
  EXPECT_TRUE(term_->Handle(req.data(), req.size() - 1).packets.empty());  // length field disagrees
  EXPECT_TRUE(Send(99).packets.empty());                                   // unknown command
  EXPECT_EQ(term_->PacketsSent(), 0u);
}

TEST_F(SimTerminal, RefuseSilentAndDelayFaults) {
  hxsim::FaultPlan f;
  f.refuse = {{4, 9}, {3, 2}, {16, 5}};
  f.silent = {5};
  f.delayMs = {{17, 250}};
  Reset(f);
  EXPECT_EQ(AckStatus(4, Counted("NEW")), 9);
  EXPECT_FALSE(fs::exists(D0() / "NEW"));  // refused: nothing done
  // A planned status travels in the command's usual form: format has a status byte in its data
  // answer, so the 2 arrives there.
  EXPECT_EQ(Data(3, Disk(0)), std::vector<uint8_t>{2});
  const auto v = Send(16);  // no status byte in its answer: refused with an acknowledgement
  ASSERT_EQ(v.packets.size(), 1u);
  EXPECT_EQ(v.packets[0][2], hx::kClassAck);
  EXPECT_EQ(v.packets[0][17], 5);
  fs::create_directory(D0() / "KEEP");
  EXPECT_TRUE(Send(5, Counted("KEEP")).packets.empty());
  EXPECT_TRUE(fs::exists(D0() / "KEEP"));
  const auto d = Send(17);
  EXPECT_EQ(d.delayMs, 250);
  EXPECT_EQ(d.packets.size(), 1u);
  EXPECT_EQ(Send(1, Disk(0)).delayMs, 0);
}

// 200 records of 32 bytes are 6400 bytes, six blocks of 1024 and one of 256, so the undisturbed
// answer has sequences 1 to 7.
TEST_F(SimTerminal, DropAndReorderApplyToMultiPacketAnswersAndReplayWithTheSeed) {
  for (int i = 0; i < 200; ++i) simtest::WriteFile(D0() / simtest::NumberedName("F", 1000 + i, ".DAT"), 1);
  auto sequences = [&](const hxsim::FaultPlan& f) {
    // Each call starts the random sequence again from the plan's seed while the files stay, so two
    // calls with one plan must agree.
    Reset(f);
    std::vector<uint32_t> seqs;
    for (const auto& p : Send(2, Counted("")).packets) seqs.push_back(hx::GetU32(p.data() + 12));
    return seqs;
  };
  hxsim::FaultPlan drop;
  drop.dropSequences = {2, 5};
  EXPECT_EQ(sequences(drop), (std::vector<uint32_t>{1, 3, 4, 6, 7}));

  hxsim::FaultPlan shuffle;
  shuffle.reorder = true;
  shuffle.seed = 42;
  const auto s1 = sequences(shuffle);
  EXPECT_EQ(sequences(shuffle), s1);
  auto sorted = s1;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
  // A shuffle can happen to leave the order unchanged, so this line depends on the fixed seed and
  // may need another one if the shuffling changes.
  EXPECT_NE(s1, sorted);

  hxsim::FaultPlan rate;
  rate.dropRate = 0.5;
  rate.seed = 7;
  const auto r1 = sequences(rate);
  EXPECT_EQ(sequences(rate), r1);
  rate.dropRate = 1.0;
  EXPECT_TRUE(sequences(rate).empty());

  // A one-packet answer is never dropped.
  rate.dropSequences = {1};
  Reset(rate);
  EXPECT_EQ(Send(2, Counted("F1000.DAT")).packets.size(), 1u);
}

// The count runs across answers: one packet for command 16, then two of the listing's four (3200
// bytes, three full blocks and 128 bytes) reach the limit of 3. The answer that is cut carries the
// close flag, and a later request gets the flag with no packets.
TEST_F(SimTerminal, CloseAfterNPacketsCutsTheAnswerAndClosesTheLink) {
  for (int i = 0; i < 100; ++i) simtest::WriteFile(D0() / simtest::NumberedName("F", 1000 + i, ".DAT"), 1);
  hxsim::FaultPlan f;
  f.closeAfterPackets = 3;
  Reset(f);
  auto a = Send(16);
  EXPECT_EQ(a.packets.size(), 1u);
  EXPECT_FALSE(a.closeLink);
  a = Send(2, Counted(""));  // 4 packets, 2 of them sent
  EXPECT_EQ(a.packets.size(), 2u);
  EXPECT_TRUE(a.closeLink);
  EXPECT_EQ(term_->PacketsSent(), 3u);
  a = Send(16);
  EXPECT_TRUE(a.packets.empty());
  EXPECT_TRUE(a.closeLink);
}

}  // namespace
