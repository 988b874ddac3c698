// A download's local source past the 2 and 4 GiB marks (sparse files): the
// size is read 64 bits wide on every target, a size the description's 32
// bits cannot carry is refused rather than cut, and a read runs to the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hexlane/hexlane.h"
#include "support/portable.h"
#include "transfer/local_source.h"

namespace {

namespace fs = std::filesystem;
constexpr uint64_t kGiB = uint64_t{1} << 30;

class LargeLocalSource : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = hxtest::MakeTempDir("hexlane-large-"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A file of size bytes whose last byte is 0x5A, the rest a hole; empty when
  // the folder's file system cannot hold it.
  std::string Sparse(const std::string& name, uint64_t size) {
    const fs::path p = fs::path(dir_) / name;
    std::error_code ec;
    std::ofstream(p, std::ios::binary).put('\0');
    fs::resize_file(p, size - 1, ec);
    if (ec) return {};
    std::ofstream(p, std::ios::binary | std::ios::app).put('\x5A');
    if (fs::file_size(p, ec) != size || ec) return {};
    return p.string();
  }
  std::string dir_;
};

TEST_F(LargeLocalSource, SizesPastTwoGiBAreReadWholeAndPastFourRefused) {
  struct Case {
    uint64_t size;
    int32_t result;
  } const cases[] = {
      {2 * kGiB + 1, 0},
      {4 * kGiB - 1, 0},                      // the largest a description carries
      {4 * kGiB, HX_ERR_INVALID_ARG},         // cut to 32 bits it would be an empty file
      {4 * kGiB + 1024, HX_ERR_INVALID_ARG},  // ... or one of a kilobyte
  };
  for (const Case& c : cases) {
    const std::string path = Sparse("f" + std::to_string(c.size), c.size);
    if (path.empty()) GTEST_SKIP() << "no sparse files of " << c.size << " bytes here";
    hx::CLocalSource src;
    EXPECT_EQ(src.Open(path.c_str()), c.result) << c.size;
    if (c.result == 0) {
      EXPECT_EQ(src.Size(), c.size);
    }
    std::error_code ec;
    fs::remove(path, ec);
  }
}

TEST_F(LargeLocalSource, AFileOfOverTwoGiBIsReadToItsLastByte) {
  const uint64_t size = 2 * kGiB + (uint64_t{1} << 20);
  const std::string path = Sparse("three", size);
  if (path.empty()) GTEST_SKIP() << "no sparse files of over 2 GiB here";
  hx::CLocalSource src;
  ASSERT_EQ(src.Open(path.c_str()), 0);
  std::vector<uint8_t> chunk(size_t{4} << 20);
  uint64_t left = size;
  while (left > chunk.size()) {
    ASSERT_TRUE(src.ReadNext(chunk.data(), chunk.size())) << size - left;
    left -= chunk.size();
  }
  ASSERT_TRUE(src.ReadNext(chunk.data(), static_cast<size_t>(left)));
  EXPECT_EQ(chunk[static_cast<size_t>(left) - 1], 0x5A);
  uint8_t more = 0;
  EXPECT_FALSE(src.ReadNext(&more, 1)) << "nothing lies past the announced end";
}

}  // namespace
