// The simulated terminal's file commands fed packets built by the library's
// packet code: sending a file (8), storing one (9), taking a firmware image
// (23), with their refusals and faults.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "sim/terminal.h"
#include "tests/sim/sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using simtest::Counted;
using simtest::Payload;
using simtest::Request;

// Plays the host's side of file and firmware transfers against a simulated terminal and compares
// the stored or returned bytes with the originals. Packets are fed one at a time and in order,
// because the terminal keeps the state of an unfinished transfer between calls. Fault plans are
// set by replacing the terminal, which also ends such a transfer. The test data must differ from
// block to block so that a swapped or repeated block shows: i * 7 alone repeats every 256 bytes,
// but i / 251 makes byte 1024 seed + 4 where byte 0 is seed.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return v;
}

uint32_t Seq(const std::vector<uint8_t>& p) { return hx::GetU32(p.data() + 12); }
uint32_t Total(const std::vector<uint8_t>& p) { return hx::GetU32(p.data() + 8); }

// A file that cannot be opened also reads as an empty string, so an empty result does not prove
// that the file exists. Binary mode keeps line-end bytes unchanged.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SimTransfers : public ::testing::Test {
 protected:
  void SetUp() override { Reset({}); }
  // The new terminal knows nothing of an unfinished transfer, a firmware image or earlier random
  // draws, but it finds the files already under the root.
  void Reset(hxsim::FaultPlan faults) {
    hxsim::TerminalConfig cfg;
    cfg.root = dir_.path();
    cfg.faults = faults;
    term_ = std::make_unique<hxsim::Terminal>(cfg);
    ASSERT_TRUE(term_->Prepare(nullptr));
  }
  hxsim::Answer Feed(const std::vector<uint8_t>& packet) { return term_->Handle(packet.data(), packet.size()); }
  // The status of the one acknowledgement an answer holds (-1 for anything else),
  // and its attempt byte.
  static int Status(const hxsim::Answer& a, int* attempt = nullptr) {
    if (a.packets.size() != 1 || a.packets[0].size() != 18 || a.packets[0][2] != hx::kClassAck) return -1;
    if (attempt) *attempt = a.packets[0][16];
    return a.packets[0][17];
  }

  // The host's side of a download (command 9): the description, then the blocks.
  static std::vector<std::vector<uint8_t>> Download(const std::string& name, const std::vector<uint8_t>& data,
                                                    const char* stamp = "20240102140509", uint8_t option = 0x5A) {
    // The 21 fixed bytes are 4 for the size, 14 for the time digits, 1 for the option and 2 for
    // the name's length; the name follows without a closing zero. Inside the first packet the size
    // field is therefore at offset 17, just behind the header.
    std::vector<uint8_t> desc(21 + name.size());
    hx::PutU32(desc.data(), static_cast<uint32_t>(data.size()));
    std::memcpy(desc.data() + 4, stamp, 14);
    desc[18] = option;
    hx::PutU16(desc.data() + 19, static_cast<uint16_t>(name.size()));
    std::copy(name.begin(), name.end(), desc.begin() + 21);
    // The description becomes packet 1 and the data blocks follow from packet 2, so packets[n]
    // holds sequence n + 1. Empty data gives the description alone.
    return hx::BuildMessage(9, data.data(), data.size(), &desc);
  }
  // Feeds every packet and returns the statuses of their acknowledgements.
  std::vector<int> FeedAll(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<int> st;
    for (const auto& p : packets) st.push_back(Status(Feed(p)));
    return st;
  }
  std::vector<uint8_t> Joined(const hxsim::Answer& a) {
    std::vector<uint8_t> all;
    for (const auto& p : a.packets) {
      const auto pl = Payload(p);
      all.insert(all.end(), pl.begin(), pl.end());
    }
    return all;
  }
  fs::path D0() const { return dir_.path() / "0"; }

  simtest::TempDir dir_;
  std::unique_ptr<hxsim::Terminal> term_;
};

TEST_F(SimTransfers, SendsAFileInNumberedBlocksOf1024Bytes) {
  struct Case {
    size_t size;
    uint32_t packets;
    size_t lastPayload;
  };
  // The sizes sit on both sides of the block limit. An empty file is still one packet without
  // payload, 1024 bytes fit in one, and 2049 need three: 1024, 1024 and 1.
  for (const Case c : {Case{0, 1, 0}, Case{1, 1, 1}, Case{1024, 1, 1024}, Case{1025, 2, 1}, Case{2049, 3, 1}}) {
    const auto data = Pattern(c.size);
    std::ofstream(D0() / "F.DAT", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    const auto a = Feed(Request(8, Counted("0:\\f.dat")));
    ASSERT_EQ(a.packets.size(), c.packets) << c.size;
    for (uint32_t i = 0; i < c.packets; ++i) {
      const auto& p = a.packets[i];
      EXPECT_EQ(p[2], hx::kClassData);
      EXPECT_EQ(p[3], 8);
      EXPECT_EQ(std::memcmp(p.data() + 4, "0001", 4), 0);
      EXPECT_EQ(Total(p), c.packets);
      EXPECT_EQ(Seq(p), i + 1);
      EXPECT_EQ(hx::GetU16(p.data()), p.size());
      EXPECT_EQ(p.size(), 17 + (i + 1 == c.packets ? c.lastPayload : 1024));
    }
    EXPECT_EQ(Joined(a), data) << c.size;
  }
}

TEST_F(SimTransfers, RefusesToSendWhatIsNotAFile) {
  fs::create_directory(D0() / "SUB");
  EXPECT_EQ(Status(Feed(Request(8, Counted("NONE.DAT")))), hxsim::kStatusNotFound);
  EXPECT_EQ(Status(Feed(Request(8, Counted("SUB")))), hxsim::kStatusWrongKind);
  EXPECT_EQ(Status(Feed(Request(8, Counted("..\\X")))), hxsim::kStatusBadPath);
  EXPECT_EQ(Status(Feed(Request(8, {1}))), hxsim::kStatusBadRequest);
  hxsim::FaultPlan f;
  f.refuse[8] = 2;
  Reset(f);
  // The file exists and could be sent, so the status 2 can only come from the plan.
  simtest::WriteFile(D0() / "F.DAT", 10);
  EXPECT_EQ(Status(Feed(Request(8, Counted("F.DAT")))), 2);
}

TEST_F(SimTransfers, FileFaultsGapStopAndShuffleReplayWithTheSeed) {
  const auto data = Pattern(5 * 1024 + 10);  // six packets
  std::ofstream(D0() / "F.DAT", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  // With F.DAT this makes 101 records, 3232 bytes, so the listing also takes several packets:
  // three full blocks and 160 bytes. Its 4 packets show that multiPacketCommands keeps the fault
  // to command 8.
  for (int i = 0; i < 100; ++i) simtest::WriteFile(D0() / simtest::NumberedName("G", 1000 + i, ".DAT"), 1);
  auto seqs = [&](uint8_t code, const std::string& path) {
    std::vector<uint32_t> s;
    for (const auto& p : Feed(Request(code, Counted(path))).packets) s.push_back(Seq(p));
    return s;
  };
  hxsim::FaultPlan f;
  f.stopBeforeLast = true;
  f.multiPacketCommands = {8};
  Reset(f);
  EXPECT_EQ(seqs(8, "F.DAT"), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(seqs(2, "").size(), 4u);  // the listing is left alone

  f = {};
  f.dropSequences = {3};
  Reset(f);
  EXPECT_EQ(seqs(8, "F.DAT"), (std::vector<uint32_t>{1, 2, 4, 5, 6}));

  f = {};
  f.reorder = true;
  f.seed = 99;
  Reset(f);
  const auto first = seqs(8, "F.DAT");
  // The second request draws further on the same random sequence and may get another order. After
  // Reset both orders must come back in turn, not just the first.
  const auto second = seqs(8, "F.DAT");
  Reset(f);
  EXPECT_EQ(seqs(8, "F.DAT"), first);
  EXPECT_EQ(seqs(8, "F.DAT"), second);
  auto sorted = first;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_NE(first, sorted);
}

TEST_F(SimTransfers, StoresAFileWithTheTimeAndOptionOfItsDescription) {
  // Every round stores over the same name, so a shorter or longer old file must not show through.
  // The option is the low byte of the size, for example 184 for 3000, and so changes between
  // rounds.
  for (size_t size : {0u, 1u, 1024u, 1025u, 3000u}) {
    const auto data = Pattern(size, static_cast<uint8_t>(size));
    const auto packets = Download("0:\\Data.Txt", data, "20240102140509", static_cast<uint8_t>(size & 0xFF));
    ASSERT_EQ(packets.size(), (size + 1023) / 1024 + 1);
    EXPECT_EQ(FeedAll(packets), std::vector<int>(packets.size(), 0)) << size;
    const std::string got = ReadAll(D0() / "DATA.TXT");
    EXPECT_EQ(got, std::string(data.begin(), data.end())) << size;
    EXPECT_EQ(term_->FileOption("data.txt"), static_cast<uint8_t>(size & 0xFF));
  }
  // The listing shows the description's digits.
  const auto listing = Joined(Feed(Request(2, Counted("DATA.TXT"))));
  ASSERT_EQ(listing.size(), hxsim::kRecordSize);
  EXPECT_EQ(std::string(listing.begin() + 16, listing.begin() + 30), "20240102140509");
  EXPECT_FALSE(term_->FileOption("OTHER.TXT").has_value());
}

TEST_F(SimTransfers, AFlippedStoredByteChangesOneByteAtAPositionTheSeedReplays) {
  hxsim::FaultPlan f;
  f.flipStoredByte = true;
  f.seed = 7;
  // Every block is acknowledged with 0 although one stored byte is wrong, so the damage shows only
  // when the file is read back. The positions found are returned, to be compared with those of a
  // second run from the same seed.
  auto storeAll = [&] {
    std::vector<size_t> changedAt;
    for (size_t size : {1u, 1024u, 1025u, 3000u}) {
      const auto data = Pattern(size, 3);
      EXPECT_EQ(FeedAll(Download("F.DAT", data)), std::vector<int>((size + 1023) / 1024 + 1, 0)) << size;
      const std::string got = ReadAll(D0() / "F.DAT");
      EXPECT_EQ(got.size(), size);
      std::vector<size_t> diff;
      for (size_t i = 0; i < std::min(got.size(), size); ++i)
        if (static_cast<uint8_t>(got[i]) != data[i]) diff.push_back(i);
      EXPECT_EQ(diff.size(), 1u) << size;
      if (diff.size() != 1) continue;
      EXPECT_EQ(static_cast<uint8_t>(got[diff[0]]), static_cast<uint8_t>(data[diff[0]] ^ 0xFF));
      changedAt.push_back(diff[0]);
    }
    // With no data there is no byte to flip, and the plan must leave an empty file alone.
    EXPECT_EQ(FeedAll(Download("E.DAT", {})), std::vector<int>{0});
    EXPECT_EQ(ReadAll(D0() / "E.DAT"), "");
    return changedAt;
  };
  Reset(f);
  const auto first = storeAll();
  Reset(f);
  EXPECT_EQ(storeAll(), first);
}

TEST_F(SimTransfers, AFileIsNotListedUntilItsLastBlockIsIn) {
  const auto data = Pattern(2048);
  const auto packets = Download("PART.DAT", data);
  Feed(packets[0]);
  Feed(packets[1]);
  EXPECT_TRUE(Joined(Feed(Request(2, Counted("")))).empty());
  EXPECT_FALSE(fs::exists(D0() / "PART.DAT"));
  // A new description drops the unfinished file.
  EXPECT_EQ(FeedAll(Download("PART.DAT", Pattern(5))), (std::vector<int>{0, 0}));
  EXPECT_EQ(ReadAll(D0() / "PART.DAT").size(), 5u);
  // Counts the host folder's own entries, so a working file left over from the dropped transfer
  // would be noticed even if the listing hides it.
  size_t entries = 0;
  for (auto it = fs::directory_iterator(D0()); it != fs::directory_iterator(); ++it) ++entries;
  EXPECT_EQ(entries, 1u);
}

#ifndef _WIN32  // POSIX symbolic links
TEST_F(SimTransfers, ALinkPlantedUnderTheHiddenNameIsNotFollowed) {
  simtest::TempDir outside;
  // The link's target does not exist yet. Writing through the link would create VICTIM outside the
  // root, so its absence afterwards shows that the link was not followed.
  fs::create_symlink(outside.path() / "VICTIM", D0() / ".~F.DAT");
  EXPECT_EQ(FeedAll(Download("F.DAT", Pattern(10))), (std::vector<int>{0, 0}));
  EXPECT_FALSE(fs::exists(outside.path() / "VICTIM"));
  EXPECT_EQ(ReadAll(D0() / "F.DAT").size(), 10u);
}
#endif

TEST_F(SimTransfers, RefusesDescriptionsAndBlocksThatAreOutOfPlace) {
  const auto data = Pattern(2500);
  auto packets = Download("F.DAT", data);
  // A total that does not match the size.
  auto wrongTotal = Download("F.DAT", Pattern(5000));
  // Offset 17 is the description's size field. The header still announces 6 packets, a description
  // and five blocks for 5000 bytes, while 100 bytes would need only 2.
  hx::PutU32(wrongTotal[0].data() + 17, 100);
  EXPECT_EQ(Status(Feed(wrongTotal[0])), hxsim::kStatusBadRequest);
  // A bad time, a bad name, a missing folder, a folder's name, no room.
  auto badTime = Download("F.DAT", data, "20241302140509");
  EXPECT_EQ(Status(Feed(badTime[0])), hxsim::kStatusBadRequest);
  EXPECT_EQ(Status(Feed(Download("LONGNAME12.DAT", data)[0])), hxsim::kStatusBadPath);
  EXPECT_EQ(Status(Feed(Download("NODIR\\F.DAT", data)[0])), hxsim::kStatusNotFound);
  fs::create_directory(D0() / "SUB");
  EXPECT_EQ(Status(Feed(Download("SUB", data)[0])), hxsim::kStatusWrongKind);
  auto big = Download("BIG.DAT", {})[0];  // 65 MiB announced, more than the 64 MiB disk
  hx::PutU32(big.data() + 17, 65u << 20);
  // The total must fit the announced size, or the request would be refused for that first: 65 MiB
  // are 66560 blocks, plus one packet for the description.
  hx::PutU32(big.data() + 8, (65u << 10) + 1);
  EXPECT_EQ(Status(Feed(big)), hxsim::kStatusDiskFull);
  // A block before any description, one skipped, one too short.
  EXPECT_EQ(Status(Feed(packets[1])), hxsim::kStatusBadRequest);
  EXPECT_EQ(Status(Feed(packets[0])), 0);
  EXPECT_EQ(Status(Feed(packets[2])), hxsim::kStatusBadRequest);
  auto shortBlock = packets[1];
  // The length field is changed along with the real size, since a packet whose length disagrees
  // gets no answer at all. What is left is a well-formed packet with 483 payload bytes where 1024
  // are due.
  shortBlock.resize(500);
  hx::PutU16(shortBlock.data(), 500);
  EXPECT_EQ(Status(Feed(shortBlock)), hxsim::kStatusBadRequest);
  // The right blocks are still taken, and a block sent twice is acknowledged once more.
  EXPECT_EQ(Status(Feed(packets[1])), 0);
  // The repeated block is acknowledged but not stored again; otherwise the final comparison would
  // find 1024 bytes too many.
  EXPECT_EQ(Status(Feed(packets[1])), 0);
  EXPECT_EQ(Status(Feed(packets[2])), 0);
  EXPECT_EQ(Status(Feed(packets[3])), 0);
  EXPECT_EQ(ReadAll(D0() / "F.DAT"), std::string(data.begin(), data.end()));
}

TEST_F(SimTransfers, PlannedRefusalsCountTheirAttemptsAndEnd) {
  hxsim::FaultPlan f;
  // Each entry gives the command, the sequence, the status and how many times to refuse, where 0
  // means without end. So the description is refused once with 3, the second data block twice with
  // 6, and packet 2 of a firmware image every time with 4.
  f.refusePackets = {{9, 1, 3, 1}, {9, 3, 6, 2}, {23, 2, 4, 0}};
  Reset(f);
  const auto data = Pattern(3000);
  auto packets = Download("R.DAT", data);
  EXPECT_EQ(Status(Feed(packets[0])), 3);  // the description, once
  EXPECT_FALSE(fs::exists(D0() / "R.DAT"));
  EXPECT_EQ(Status(Feed(packets[0])), 0);
  EXPECT_EQ(Status(Feed(packets[1])), 0);
  int attempt = -1;
  EXPECT_EQ(Status(Feed(packets[2]), &attempt), 6);
  EXPECT_EQ(attempt, 0);
  // The packet is sent unchanged, so the attempt number in the answer is the terminal's own count
  // of refusals. A refused block does not move the transfer on, which is why the same block is
  // taken on the third try.
  EXPECT_EQ(Status(Feed(packets[2]), &attempt), 6);  // the host's resend, same attempt byte
  EXPECT_EQ(attempt, 1);
  EXPECT_EQ(Status(Feed(packets[2]), &attempt), 0);
  EXPECT_EQ(Status(Feed(packets[3])), 0);
  EXPECT_EQ(ReadAll(D0() / "R.DAT"), std::string(data.begin(), data.end()));

  // Refused every time: the attempt byte climbs, so a host gives up at 3.
  const auto image = hx::BuildMessage(23, data.data(), data.size());
  EXPECT_EQ(Status(Feed(image[0])), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Status(Feed(image[1]), &attempt), 4);
    EXPECT_EQ(attempt, i);
  }
}

TEST_F(SimTransfers, SlowAnswersDelayEveryAcknowledgement) {
  hxsim::FaultPlan f;
  f.delayMs[9] = 300;
  Reset(f);
  for (const auto& p : Download("S.DAT", Pattern(2000))) {
    const auto a = Feed(p);
    EXPECT_EQ(a.delayMs, 300);
    EXPECT_EQ(Status(a), 0);
  }
}

TEST_F(SimTransfers, FirmwareIsAcknowledgedThenAnsweredAfterTheInstallationTime) {
  hxsim::FaultPlan f;
  f.installMs = 150;
  f.installStatus = 4;
  Reset(f);
  const auto image = Pattern(2049);
  const auto packets = hx::BuildMessage(23, image.data(), image.size());
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(FeedAll(packets), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(term_->FirmwareImage(), image);
  EXPECT_EQ(term_->FirmwareCount(), 1u);
  // Nothing is due before the installation time has passed.
  EXPECT_TRUE(term_->TakeDue().packets.empty());
  // The upper bound is the planned time; the lower one leaves up to 100 ms for a slow machine
  // between the last block and this call.
  const int32_t wait = term_->MsUntilDue();
  EXPECT_GT(wait, 50);
  EXPECT_LE(wait, 150);
  std::this_thread::sleep_for(std::chrono::milliseconds(wait + 5));
  const auto done = term_->TakeDue();
  ASSERT_EQ(done.packets.size(), 1u);
  const auto& p = done.packets[0];
  EXPECT_EQ(p.size(), 18u);
  EXPECT_EQ(p[2], hx::kClassData);
  EXPECT_EQ(p[3], 23);
  EXPECT_EQ(p[17], 4);
  // Taking the result also removes it, and -1 means that nothing is waiting.
  EXPECT_EQ(term_->MsUntilDue(), -1);
}

TEST_F(SimTransfers, FirmwareBlocksOutOfPlaceAreRefusedAndRefusalsEndIt) {
  const auto image = Pattern(3000);
  const auto packets = hx::BuildMessage(23, image.data(), image.size());
  EXPECT_EQ(Status(Feed(packets[1])), hxsim::kStatusBadRequest);  // no first packet
  EXPECT_EQ(Status(Feed(packets[0])), 0);
  EXPECT_EQ(Status(Feed(packets[2])), hxsim::kStatusBadRequest);  // a gap
  // The first packet starts the image again from nothing. If the earlier block were kept, the
  // finished image would begin with it twice.
  EXPECT_EQ(Status(Feed(packets[0])), 0);                         // a restart
  EXPECT_EQ(FeedAll({packets[1], packets[2]}), (std::vector<int>{0, 0}));
  EXPECT_EQ(term_->FirmwareImage(), image);

  hxsim::FaultPlan f;
  f.refuse[23] = 1;
  // With no installation time, a result scheduled in spite of the refusal would be due at once,
  // and the check for -1 below would catch it.
  f.installMs = 0;
  Reset(f);
  EXPECT_EQ(Status(Feed(packets[0])), 1);
  EXPECT_EQ(term_->MsUntilDue(), -1);
  EXPECT_EQ(term_->FirmwareCount(), 0u);
}

}  // namespace
