// A terminal on a COM port under wine: scripts/test-win32.sh runs the Linux
// simulator on a pty and points the prefix's COM port at it
// (dosdevices/comN), naming the port in HEXLANE_WINE_COM. Without it the
// test skips.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hexlane/hexlane.h"
#include "sim/terminal.h"
#include "support/portable.h"
#include "transport/transport.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

class WineSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* com = getenv("HEXLANE_WINE_COM");
    if (!com || !*com) GTEST_SKIP() << "no simulator on a COM port (scripts/test-win32.sh links one)";
    com_ = atoi(com);
    hx::SetTransport(&hxt::DefaultTransport());
    dir_ = hxtest::MakeTempDir("hexlane-wine-serial-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    HX_CloseAllPort();
    hxtest::UnsetEnv("HEXLANE_USB_PORTS");
    hx::SetTransport(nullptr);
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // A command, then three blocks and a bit down and back up.
  void RoundTrip(int32_t link);
  int32_t com_ = 0;
  fs::path dir_;
};

TEST_F(WineSerial, CommandAndTransferBothWays) {
  // The same line as a serial port and as the one USB terminal (a USB serial
  // device is a COM port; the list names it here instead of SetupAPI).
  for (const bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "USB" : "serial");
    int32_t link = 0;
    if (usb) {
      hxtest::SetEnv("HEXLANE_USB_PORTS", "COM" + std::to_string(com_));
      ASSERT_EQ(HX_EnumUSB(), 1);
      link = HX_OpenPort(4, 0, 0, 0, 0, 0, 0, 0, 0);
    } else {
      link = HX_OpenPort(1, com_, 0, 115200, 8, 0, 1, 0, 0);
    }
    ASSERT_GT(link, 0) << "COM" << com_ << ": " << HX_GetErrorCode();
    RoundTrip(link);
  }
}

void WineSerial::RoundTrip(int32_t link) {
  // The simulator program answers with the terminal's default version.
  const hxsim::TerminalConfig defaults;
  int32_t major = -1, minor = -1;
  ASSERT_EQ(HX_GetPDTProtocolVer(link, &major, &minor), 0);
  EXPECT_EQ(major, defaults.version[0]);
  EXPECT_EQ(minor, defaults.version[1]);

  // Three blocks and a bit, down and back up.
  std::vector<uint8_t> bytes(3100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  const fs::path src = dir_ / "src.dat", back = dir_ / "back.dat";
  std::ofstream(src, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_EQ(HX_DownloadFile(link, src.string().c_str(), "WINE.DAT", 0, 0), 0);
  ASSERT_EQ(HX_UploadFile(link, "WINE.DAT", back.string().c_str(), 0), 0);
  EXPECT_EQ(Read(back), bytes);
  EXPECT_EQ(HX_DeleteFile(link, "WINE.DAT"), 0);
  EXPECT_EQ(HX_ClosePort(link), 0);
}

}  // namespace
