// Package files are the same bytes whichever build writes them: the Linux
// build's cipher (Nettle) and the Windows build's (CryptoAPI) must both give
// RC4 under the MD5 digest of the pass phrase. The expected bytes below were
// computed independently of either; both builds run this test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hexlane/hexlane.h"
#include "platform/cipher.h"
#include "support/pipe_rescue.h"
#include "support/portable.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// Tag 1000 and one firmware record "FW.BIN" of five bytes.
const std::vector<uint8_t> kPlain = {0xe8, 0x03, 0x00, 0x00, 0x11, 'F', 'W', '.', 'B', 'I',
                                     'N',  ',',  '5',  ',',  'h',  'e', 'l', 'l', 'o'};
// RC4 keyed with MD5("KQ5307148").
const std::vector<uint8_t> kCipher = {0xfb, 0x44, 0x8c, 0x5c, 0x20, 0x6c, 0xa7, 0x07, 0x01, 0x81,
                                      0x45, 0x3a, 0x5d, 0x56, 0xa5, 0x44, 0x95, 0x3a, 0x11};

TEST(PackageBytes, TheSystemCipherGivesRc4UnderTheMd5OfThePassPhrase) {
  hx::PassPhraseCipher cipher;
  ASSERT_TRUE(cipher.DeriveKey("KQ5307148"));
  std::vector<uint8_t> buf = kPlain;
  // In two pieces: the keystream goes on where the first call stopped.
  size_t first = 7, rest = buf.size() - 7;
  ASSERT_TRUE(cipher.EncryptBuffer(buf.data(), buf.size(), &first, false));
  ASSERT_TRUE(cipher.EncryptBuffer(buf.data() + 7, buf.size() - 7, &rest, false));
  EXPECT_EQ(first + rest, kPlain.size());
  EXPECT_EQ(buf, kCipher);
  EXPECT_TRUE(cipher.ReleaseKey());
  EXPECT_FALSE(cipher.HoldsKey());
  size_t n = buf.size();
  EXPECT_FALSE(cipher.EncryptBuffer(buf.data(), buf.size(), &n, false)) << "no key after release";
  EXPECT_FALSE(cipher.DeriveKey(""));
}

TEST(PackageBytes, DecryptPackageReadsAFileOfTheOtherBuild) {
  const std::string dir = hxtest::MakeTempDir("hexlane-pkgbytes-");
  ASSERT_FALSE(dir.empty());
  const std::string path = (std::filesystem::path(dir) / "p.pkg").string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(kCipher.data()), static_cast<std::streamsize>(kCipher.size()));
  hxtest::SetEnv("HEXLANE_PACKAGE_PASSPHRASE", "KQ5307148");
  std::vector<uint8_t> out(64);
  int32_t len = static_cast<int32_t>(out.size());
  EXPECT_EQ(HXX_DecryptPackage(path.c_str(), out.data(), &len), 0);
  hxtest::UnsetEnv("HEXLANE_PACKAGE_PASSPHRASE");
  out.resize(static_cast<size_t>(len));
  EXPECT_EQ(out, kPlain);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(PackageBytes, DecryptPackageReadsNothingButARegularFile) {
  const std::string dir = hxtest::MakeTempDir("hexlane-pkgbytes-");
  ASSERT_FALSE(dir.empty());
  const std::string missing = (std::filesystem::path(dir) / "none.pkg").string();
  std::vector<uint8_t> out(64);
  for (const std::string& path : {missing, dir}) {
    int32_t len = static_cast<int32_t>(out.size());
    EXPECT_EQ(HXX_DecryptPackage(path.c_str(), out.data(), &len), HX_ERR_FILE_NOT_OPENED) << path;
    EXPECT_EQ(len, static_cast<int32_t>(out.size())) << path;
  }
#ifndef _WIN32
  const std::string pipe = (std::filesystem::path(dir) / "pipe.pkg").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  int32_t len = static_cast<int32_t>(out.size());
  EXPECT_EQ(hxtest::CallWithoutWriter(pipe, [&] { return HXX_DecryptPackage(pipe.c_str(), out.data(), &len); }),
            HX_ERR_FILE_NOT_OPENED);
  len = static_cast<int32_t>(out.size());
  EXPECT_EQ(HXX_DecryptPackage("/dev/zero", out.data(), &len), HX_ERR_FILE_NOT_OPENED) << "a device never ends";
#endif
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
