// What an upload does to its local file: the user's file stays as it was
// until the new one is whole, a failure leaves nothing of the upload behind,
// two uploads into one file never mix, and a full disk ends the upload with
// 2804 without spoiling the next one.
#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/mount.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "platform/replacing_file.h"
#include "support/port_fixture.h"
#include "support/portable.h"
#include "support/start_gate.h"

namespace {

namespace fs = std::filesystem;
using hxtest::Ack;
using hxtest::Data;

// The term i >> 10 adds the block number. Without it all blocks of a file would be equal, as 1024
// * 7 is a multiple of 256. With seed 3, byte 0 is 3 and byte 1024 is 4, so swapped or missing
// blocks can be seen.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 10));
  return v;
}
// A missing file reads as empty, which differs from the contents these tests compare with.
std::vector<uint8_t> Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
void Write(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// Collects the names as a set, since the order of a directory listing is not defined. Comparing
// the whole set also reveals a temporary file left behind under any name.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}
// The packets of a file as the terminal sends it, sequence first to last.
std::vector<uint8_t> FilePackets(const std::vector<uint8_t>& content, uint32_t first = 1, uint32_t last = 0) {
  // Rounds up to whole packets: 3000 bytes make 3. Packets carry this full total even when just a
  // part of the range is asked for, so a cut-off file still announces all its packets.
  const uint32_t total = static_cast<uint32_t>((content.size() + 1023) / 1024);
  std::vector<uint8_t> all;
  for (uint32_t s = first; s <= (last ? last : total); ++s) {
    const size_t at = size_t{s - 1} * 1024;
    // Sequences count from 1, so packet s starts at (s - 1) * 1024. The end is capped at the
    // content's size: packet 3 of 3000 bytes holds bytes 2048 to 2999, which is 952.
    const std::vector<uint8_t> part(content.begin() + static_cast<std::ptrdiff_t>(at),
                                    content.begin() + static_cast<std::ptrdiff_t>(std::min(content.size(), at + 1024)));
    const auto p = Data(8, part, total, s);
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// Gives each test a directory of its own, so that Names(dir_) shows exactly what the uploads left
// there.
class UploadLocalFile : public hxtest::PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    dir_ = hxtest::MakeTempDir("hexlane-upload-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    PortTest::TearDown();
    // With an error code, a removal that fails does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(UploadLocalFile, AFailedUploadLeavesTheUsersFileAsItWasAndNothingBeside) {
  const auto mine = Bytes(5000, 9);
  enum class Way { kRefused, kLinkLost, kSilent };
  struct Case {
    Way way;
    int32_t result;
  } cases[] = {{Way::kRefused, 2602}, {Way::kLinkLost, HX_ERR_LINK_LOST}, {Way::kSilent, HX_ERR_TIMEOUT}};
  const fs::path out = dir_ / "stock.dat";
  for (const Case& c : cases) {
    // Written anew for each case, so that one case cannot spoil the starting point of the next.
    Write(out, mine);
    const int32_t link = Open();
    const auto theirs = Bytes(8 * 1024, 3);
    Answer([&](const hx::PacketHeader& h, const std::vector<uint8_t>&) -> std::vector<uint8_t> {
      if (h.command != 8) return {};
      if (c.way == Way::kRefused) return Ack(8, 2);
      if (c.way == Way::kLinkLost) fake.InjectCommError(link, HX_ERR_LINK_LOST, hx::kLinkLossCode);
      // Packets 1 to 3 of 8. In the silent case the upload has data in hand when it gives up, and
      // that data must show neither in the user's file nor beside it.
      return FilePackets(theirs, 1, 3);  // then nothing more
    });
    EXPECT_EQ(HX_UploadFile(link, "STOCK.DAT", out.string().c_str(), 0), c.result) << static_cast<int>(c.way);
    EXPECT_EQ(Read(out), mine) << static_cast<int>(c.way);
    EXPECT_EQ(Names(dir_), std::set<std::string>{"stock.dat"}) << static_cast<int>(c.way);
    HX_ClosePort(link);
  }
}

TEST_F(UploadLocalFile, TwoUploadsIntoOneFileEachEndWholeOrFailed) {
  // The three contents differ in length as well as in bytes, so a file put together from two of
  // them matches none.
  const auto before = Bytes(3000, 1), a = Bytes(60 * 1024, 2), b = Bytes(50 * 1024 + 7, 3);
  const fs::path out = dir_ / "stock.dat";
  for (const bool bRefused : {true, false}) {
    for (int round = 0; round < 10; ++round) {
      Write(out, before);
      const int32_t linkA = Open(), linkB = Open();
      fake.OnSend([&](int32_t link, const std::vector<uint8_t>& pkt) {
        if (pkt[3] != 8) return;
        if (link == linkA)
          fake.Receive(link, FilePackets(a));
        else
          fake.Receive(link, bRefused ? Ack(8, 2) : FilePackets(b));
      });
      std::atomic<bool> done{false};
      std::vector<std::string> seen;  // what a reader found under the name meanwhile
#ifndef _WIN32
      // (On Windows an open reader would hold off the replacement itself.)
      std::jthread reader([&] {
        while (!done) {
          const auto now = Read(out);
          // The old content is fine here too, as the reader may look before the first replacement.
          // Anything else, even a file that is briefly empty or short, is noted as a mix.
          if (now != before && now != a && now != b) seen.push_back(std::to_string(now.size()) + " bytes");
        }
      });
#endif
      // Holds both threads until the two have arrived, so that the uploads overlap and do not
      // simply run one after the other.
      hxtest::StartGate start(2);
      std::atomic<int32_t> ra{-1}, rb{-1};
      {
        // Both threads are joined at the end of this block. Only then is the reader told to stop,
        // so it watches for the whole of both uploads.
        std::jthread ta([&] {
          start.ArriveAndWait();
          ra = HX_UploadFile(linkA, "A.DAT", out.string().c_str(), 0);
        });
        std::jthread tb([&] {
          start.ArriveAndWait();
          rb = HX_UploadFile(linkB, "B.DAT", out.string().c_str(), 0);
        });
      }
      done = true;
#ifndef _WIN32
      reader.join();
#endif
      EXPECT_EQ(ra.load(), 0) << "round " << round;
      EXPECT_EQ(rb.load(), bRefused ? 2602 : 0) << "round " << round;
      const auto now = Read(out);
      if (bRefused)
        EXPECT_TRUE(now == a) << "round " << round << ": " << now.size() << " bytes";
      else
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
      // The message is built only when the check fails, so front() is not called on an empty list.
      EXPECT_TRUE(seen.empty()) << "round " << round << ": a mix of " << seen.front();
      EXPECT_EQ(Names(dir_), std::set<std::string>{"stock.dat"});
      HX_ClosePort(linkA);
      HX_ClosePort(linkB);
    }
  }
}

#ifndef _WIN32
TEST_F(UploadLocalFile, TheNewFileTakesTheOldOnesRightsAndPlaceBehindALink) {
  const auto theirs = Bytes(3000, 4);
  const int32_t link = Open();
  Answer([&](const hx::PacketHeader& h, const std::vector<uint8_t>&) -> std::vector<uint8_t> {
    return h.command == 8 ? FilePackets(theirs) : std::vector<uint8_t>{};
  });
  const fs::path real = dir_ / "real.dat", named = dir_ / "named.dat";
  Write(real, Bytes(10, 1));
  // Rights for the owner alone, which a newly created file would not normally have. Finding them
  // afterwards shows that they were carried over from the old file.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  // The target is relative and is resolved from the link's own directory. Replacing the link
  // instead of what it points to would leave real.dat with its old 10 bytes.
  fs::create_symlink("real.dat", named);
  ASSERT_EQ(HX_UploadFile(link, "A.DAT", named.string().c_str(), 0), 0);
  EXPECT_TRUE(fs::is_symlink(named));
  EXPECT_EQ(Read(real), theirs);
  EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"named.dat", "real.dat"}));
  // A device cannot be replaced: it is written where it lies.
  ASSERT_EQ(HX_UploadFile(link, "A.DAT", "/dev/null", 0), 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}
#endif

// The first upload fills the disk: it ends with 2804, nothing of it stays,
// and the next upload works at once, though the terminal is still sending
// the rest of the first file when the second request comes.
void FullDiskThenNextUpload(hxtest::FakeTransport& fake, const fs::path& dir, int32_t link,
                            const std::function<void()>& diskFull, const std::function<void()>& diskFreed) {
  const auto mine = Bytes(4000, 5), big = Bytes(300 * 1024, 6), small = Bytes(9000, 7);
  const fs::path out = dir / "stock.dat";
  Write(out, mine);
  std::atomic<int> requests{0};
  fake.OnSend([&](int32_t l, const std::vector<uint8_t>& pkt) {
    if (pkt[3] != 8) return;
    if (requests++ == 0) {
      // 290 of 300 packets come with the first request. The last 10 are kept for the second, where
      // they precede the 9 packets of the small file.
      fake.Receive(l, FilePackets(big, 1, 290));
    } else {
      auto rest = FilePackets(big, 291, 300);
      const auto fresh = FilePackets(small);
      rest.insert(rest.end(), fresh.begin(), fresh.end());
      fake.Receive(l, rest);
    }
  });
  // Called once the user's file is in place, so that the shortage meets the upload and not the
  // preparation.
  diskFull();
  EXPECT_EQ(HX_UploadFile(link, "BIG.DAT", out.string().c_str(), 0), HX_ERR_FILE_NOT_OPENED);
  diskFreed();
  EXPECT_EQ(Read(out), mine);
  EXPECT_EQ(Names(dir), std::set<std::string>{"stock.dat"});
  EXPECT_EQ(HX_UploadFile(link, "SMALL.DAT", out.string().c_str(), 0), 0);
  // The new content is exactly the small file, so none of the big file's last 10 packets got into
  // it.
  EXPECT_EQ(Read(out), small);
  EXPECT_EQ(Names(dir), std::set<std::string>{"stock.dat"});
}

TEST_F(UploadLocalFile, AWriteThatFailsEndsWith2804AndTheNextUploadWorksAtOnce) {
  const int32_t link = Open();
  // Writes fail after 20 KB, well inside the 300 KB file, and -1 lifts the limit before the second
  // upload.
  FullDiskThenNextUpload(
      fake, dir_, link, [] { hx::testing::FailFileWritesAfter(20 * 1024); },
      [] { hx::testing::FailFileWritesAfter(-1); });
}

#ifdef __linux__
TEST_F(UploadLocalFile, AFullDiskEndsWith2804AndTheNextUploadWorksAtOnce) {
  const fs::path disk = dir_ / "small";
  fs::create_directories(disk);
  // 64 KB cannot take the 300 KB file but has room for the old 4000 bytes and the new 9000 side by
  // side. Mounting needs privileges, so without them the test is skipped.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno) << "; it needs root)";
  const int32_t link = Open();
  // Nothing has to be done to fill or free the disk: the big file fills it, and the second upload
  // has room only if the first one's data has been removed.
  FullDiskThenNextUpload(
      fake, disk, link, [] {}, [] {});
  ::umount2(disk.c_str(), MNT_DETACH);
}
#endif

}  // namespace
