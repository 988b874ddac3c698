// Layouts of the transfer packets, block counts, and the path texts of the
// scrambled download.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/file_time.h"
#include "protocol/packet.h"
#include "transfer/transfer_packets.h"

namespace {

using hx::GetU16;
using hx::GetU32;

// Builds transfer packets in memory and checks their fields at fixed offsets: length at 0, command
// at 3, total at 8, sequence at 12 and the body from 17 on. The block test also joins the bodies
// again and compares them with the source data. The label and time tests cover the texts derived
// from a path and from a file's modification time; only the last one touches the disk.
TEST(TransferPackets, UploadRequestNamesTheTerminalFile) {
  const auto p = hx::BuildUploadRequest("ITEMS.DAT");
  // 28 is 17 bytes of header, 2 of name length and the 9 characters of the name, which has no
  // terminator.
  ASSERT_EQ(p.size(), 28u);
  EXPECT_EQ(GetU16(p.data()), 28);
  EXPECT_EQ(p[2], 0);
  EXPECT_EQ(p[3], 8);
  EXPECT_EQ(std::string(p.begin() + 4, p.begin() + 8), "0001");
  EXPECT_EQ(GetU32(p.data() + 8), 1u);
  EXPECT_EQ(GetU32(p.data() + 12), 1u);
  EXPECT_EQ(GetU16(p.data() + 17), 9);
  EXPECT_EQ(std::string(p.begin() + 19, p.end()), "ITEMS.DAT");
}

TEST(TransferPackets, DescriptionCarriesSizeLocalTimeDigitsOptionAndName) {
  const hx::LocalTime t{2024, 1, 2, 14, 5, 9, 0};
  const auto p = hx::BuildDescription(1025, t, 0xA5, "DATA\\ITEM.DAT", hx::DownloadTotal(1025));
  // The name starts at 38 and has 13 characters, hence 51. The date is 14 digits with leading
  // zeros, so the fields after it keep their offsets whatever the time.
  ASSERT_EQ(p.size(), 51u);
  EXPECT_EQ(GetU16(p.data()), 51);
  EXPECT_EQ(p[3], 9);
  EXPECT_EQ(GetU32(p.data() + 8), 3u) << "description + 2 blocks";
  EXPECT_EQ(GetU32(p.data() + 12), 1u);
  EXPECT_EQ(GetU32(p.data() + 17), 1025u);
  EXPECT_EQ(std::string(p.begin() + 21, p.begin() + 35), "20240102140509");
  EXPECT_EQ(p[35], 0xA5);
  EXPECT_EQ(GetU16(p.data() + 36), 13);
  EXPECT_EQ(std::string(p.begin() + 38, p.end()), "DATA\\ITEM.DAT");
}

TEST(TransferPackets, BlocksOfFilesAroundTheBlockSize) {
  struct Case {
    size_t size;
    uint32_t blocks;
    size_t lastLength;  // of the last data packet
  } cases[] = {{0, 0, 0}, {1, 1, 18}, {1024, 1, 1041}, {1025, 2, 18}, {2048, 2, 1041}, {2049, 3, 18}};
  // The block count is the size divided by 1024, rounded up: 1025 bytes give a full packet of 17 +
  // 1024 = 1041 bytes and one of 17 + 1 = 18. An empty file has no blocks, but its download total
  // is still 1 for the description.
  for (const Case& c : cases) {
    EXPECT_EQ(hx::BlockCount(c.size), c.blocks) << c.size;
    EXPECT_EQ(hx::DownloadTotal(c.size), c.blocks + 1) << c.size;
    if (!c.blocks) continue;
    std::vector<uint8_t> data(c.size);
    for (size_t i = 0; i < c.size; ++i) data[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> packet;
    std::vector<uint8_t> joined;
    for (uint32_t b = 0; b < c.blocks; ++b) {
      // Blocks are indexed from 0 and sequences from 1. The same vector is passed for each block,
      // so BuildBlock has to replace its old content and size.
      hx::BuildBlock(23, data.data(), data.size(), b, c.blocks, b + 1, packet);
      const hx::PacketHeader h = hx::ReadHeader(packet.data());
      EXPECT_EQ(h.length, packet.size());
      EXPECT_EQ(h.command, 23);
      EXPECT_EQ(h.total, c.blocks);
      EXPECT_EQ(h.sequence, b + 1);
      EXPECT_EQ(packet.size(), b + 1 < c.blocks ? 1041u : c.lastLength) << c.size << " block " << b;
      joined.insert(joined.end(), packet.begin() + 17, packet.end());
    }
    EXPECT_EQ(joined, data) << c.size;
  }
}

// Past 30 characters the label becomes a short prefix and the path from its second last separator
// on, which keeps the last folder and the name. With a single separator the tail starts there, and
// with none the whole name is kept, so such a label can be longer than its path.
TEST(TransferPackets, ScrambledSourceLabelIsShortenedPast30Characters) {
  struct Case {
    const char* path;
    char sep;
    const char* label;
  } cases[] = {
      {"C:\\Program Files\\Shop\\Terminal Data\\items.dat", '\\', "C:\\\\...\\\\Terminal Data\\items.dat"},
      {"/srv/shop/data/abcdefghijk.dat", '/', "/srv/shop/data/abcdefghijk.dat"},  // 30: in full
      {"/srv/shop/data/abcdefghijkl.dat", '/', "//...//data/abcdefghijkl.dat"},   // 31
      {"/home/ann/terminal data/items.dat", '/', "//...//terminal data/items.dat"},
      {"/a_single_folder_then_a_name_x.dat", '/', "//...//a_single_folder_then_a_name_x.dat"},
      {"no_separator_at_all_in_this_name.dat", '/', "//.../no_separator_at_all_in_this_name.dat"},
  };
  for (const Case& c : cases) EXPECT_EQ(hx::ShortenedLabel(c.path, c.sep), c.label) << c.path;
}

TEST(TransferPackets, ModificationTimeIsTheFilesLocalTime) {
  namespace fs = std::filesystem;
  const fs::path f = fs::temp_directory_path() / "hexlane_mtime_test.dat";
  // The temporary stream closes at the end of this statement, so the write cannot change the time
  // set below.
  std::ofstream(f) << "x";
  const std::time_t when = 1704204309;  // a fixed moment; its local digits depend on the zone
  fs::last_write_time(f, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(when)));
  hx::LocalTime t{};
  ASSERT_TRUE(hx::FileModifiedLocalTime(f.string().c_str(), &t));
  char expect[32];
  std::strftime(expect, sizeof expect, "%Y%m%d%H%M%S", std::localtime(&when));
  EXPECT_EQ(hx::TimeDigits(t), expect);
  fs::remove(f);
  EXPECT_FALSE(hx::FileModifiedLocalTime(f.string().c_str(), &t));
}

}  // namespace
