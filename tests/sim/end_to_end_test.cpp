// The disk, identity, clock and settings exports end to end: the library with
// its real transport, the simulated terminal on the other side of a real link
// (TCP from a chosen address, a pty opened as a serial line, a pty listed as a
// USB terminal).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "commands/service_id.h"
#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "protocol/timing.h"
#include "sim/session.h"
#include "sim/terminal.h"
#include "tests/sim/sim_fixture.h"
#include "transport/transport.h"

namespace {

namespace fs = std::filesystem;

// The value picks the branch that EndToEnd::Connect takes, so each test body runs unchanged over
// every link kind it is instantiated with.
enum class LinkKind { kWifi, kSerial, kUsb };

// gtest appends the returned text to each test's name, so it must be unique per kind and hold only
// characters gtest accepts there.
std::string KindName(const ::testing::TestParamInfo<LinkKind>& info) {
  switch (info.param) {
    case LinkKind::kWifi:
      return "Wifi";
    case LinkKind::kSerial:
      return "Serial";
    case LinkKind::kUsb:
      return "Usb";
  }
  return "?";
}

// SetUp opens no link. Each test first prepares its files and fault settings, then calls Connect
// and stores the handle in link_, which Names also uses. A result of 0 means some step failed, so
// tests assert on it before going on.
class EndToEnd : public ::testing::TestWithParam<LinkKind> {
 protected:
  void SetUp() override {
    hx::SetTransport(&hxt::DefaultTransport());
    // The scale is in thousandths: the nominal 17000 ms reply wait becomes 17000 * 30 / 1000 = 510
    // ms, and the serial 25000 ms becomes 750 ms.
    hx::SetTimeScale(30);  // answers within 510 ms (750 ms on a serial line)
    // Each directory stands for one disk of the terminal, named by its number. There is no "9",
    // which the format test relies on.
    fs::create_directories(dir_.path() / "0");
    fs::create_directories(dir_.path() / "1");
  }
  void TearDown() override {
    // The order matters: the library closes its ports while its transport is still installed and
    // the far side still exists, and only then does the session end.
    HX_CloseAllPort();
    session_.reset();
#ifndef _WIN32
    // Only the pty kinds open a slave, hence the check. The master went to Session::Start.
    if (pty_.slave >= 0) close(pty_.slave);
#endif
    hxtest::UnsetEnv("HEXLANE_COM9");
    hxtest::UnsetEnv("HEXLANE_USB_DIR");
    // Transport and time scale are global to the process, so both are put back for whichever test
    // runs next.
    hx::SetTransport(nullptr);
    hx::SetTimeScale(1000);
  }

  // Starts the terminal and opens the link to it; the link handle, or 0.
  int32_t Connect(hxsim::TerminalConfig cfg = {}) {
    // The caller's root is overwritten, so the terminal works only in this test's temporary
    // directory.
    cfg.root = dir_.path();
    term_ = std::make_unique<hxsim::Terminal>(cfg);
    if (!term_->Prepare(nullptr)) return 0;
    std::string err;
    switch (GetParam()) {
      case LinkKind::kWifi: {
        const uint16_t port = simtest::FreePort();
        // The port must be listening before the simulated terminal can connect. This call returns
        // the listener value, not a link handle; the handle comes from the listing below.
        // 0x7F000001 is 127.0.0.1.
        if (HX_OpenPort(3, port, 0x7F000001, 0, 0, 0, 0, 0, 0) != HX_WIFI_LISTENER) return 0;
        const int fd = hxsim::ConnectTcp("127.0.0.1", port, "127.0.0.5", &err);
        if (fd < 0) return 0;
        session_ = hxsim::Session::Start(*term_, fd);
        // The accepted connection shows up in the listing some time after ConnectTcp returns, so
        // it is polled every 5 ms for up to 2 s. The steady clock keeps the limit immune to
        // changes of the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline) {
          int32_t links[4];
          char addr[4 * 20] = {};
          if (HXX_ListWifiTerminals(links, addr, 4) >= 1) {
            EXPECT_STREQ(addr, "127.0.0.5");
            return links[0];
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 0;
      }
      case LinkKind::kSerial:
        if (!hxsim::OpenPty(&pty_, &err)) return 0;
        session_ = hxsim::Session::Start(*term_, pty_.master);
        // The variable has to be set before the open, and its 9 matches the port number passed to
        // HX_OpenPort.
        hxtest::SetEnv("HEXLANE_COM9", pty_.path);
        return HX_OpenPort(1, 9, 0, 115200, 8, 0, 1, 0, 0);
      case LinkKind::kUsb:
        if (!hxsim::OpenPty(&pty_, &err)) return 0;
        session_ = hxsim::Session::Start(*term_, pty_.master);
        fs::create_directories(dir_.path() / "usb");
        // The link gives the pty an entry in the directory that HEXLANE_USB_DIR names. Enumeration
        // must find exactly this one before index 0 is opened.
        fs::create_symlink(pty_.path, dir_.path() / "usb" / "usb-sim-if00");
        hxtest::SetEnv("HEXLANE_USB_DIR", (dir_.path() / "usb").string());
        if (HX_EnumUSB() != 1) return 0;
        return HX_OpenPort(4, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    return 0;
  }
  fs::path D0() const { return dir_.path() / "0"; }
  // Reads the 8-byte name field of each 32-byte entry and leaves the extension out, so REPORT.TXT
  // comes back as "REPORT". strnlen is needed because a name that fills all eight bytes has no
  // terminator.
  std::vector<std::string> Names(const std::string& path) {
    std::vector<uint8_t> buf(64 * 1024);
    int32_t count = -1, size = static_cast<int32_t>(buf.size());
    EXPECT_EQ(HX_DirDisk(link_, path.c_str(), &count, buf.data(), &size), 0) << path;
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i)
      names.emplace_back(reinterpret_cast<const char*>(&buf[32 * i]),
                         strnlen(reinterpret_cast<const char*>(&buf[32 * i]), 8));
    return names;
  }

  simtest::TempDir dir_;
  // Declared before session_, which is started on this object, so that it is destroyed after it.
  std::unique_ptr<hxsim::Terminal> term_;
  std::unique_ptr<hxsim::Session> session_;
  hxsim::PtyPair pty_;
  int32_t link_ = 0;
};

TEST_P(EndToEnd, DiskAndFolderCommandsWorkOnTheTerminalStorage) {
  link_ = Connect();
  ASSERT_NE(link_, 0) << HX_GetErrorCode();

  EXPECT_EQ(HX_CreateFolder(link_, "\\DATA"), 0);
  EXPECT_TRUE(fs::is_directory(D0() / "DATA"));
  EXPECT_EQ(HX_CreateFolder(link_, "\\DATA"), 2600 + hxsim::kStatusExists);
  EXPECT_EQ(HX_CreateFolder(link_, "..\\ESCAPE"), 2600 + hxsim::kStatusBadPath);
  EXPECT_FALSE(fs::exists(dir_.path() / "ESCAPE"));
  // These 3000 bytes count as 3 units in the size query below, and 65536 - 3 leaves 65533 free.
  simtest::WriteFile(D0() / "DATA" / "OLD.TXT", 3000);

  int32_t disk = 0, total = 0, used = 0, free = 0;
  EXPECT_EQ(HX_GetDiskSize(link_, &disk, &total, &used, &free), 0);
  EXPECT_EQ(total, 65536);
  EXPECT_EQ(used, 3);
  EXPECT_EQ(free, 65533);

  EXPECT_EQ(HX_RenameFile(link_, "\\DATA\\OLD.TXT", "REPORT.TXT"), 0);
  const auto rename = term_->LastRequest();
  // The new name fills the last 11 of the 43 bytes: eight for the name, padded with zeros, then
  // three for the extension. The explicit length 11 keeps the zeros in the expected string.
  ASSERT_EQ(rename.size(), 30u + 13);
  EXPECT_EQ(std::string(rename.begin() + 32, rename.end()), std::string("REPORT\0\0TXT", 11));
  EXPECT_TRUE(fs::exists(D0() / "DATA" / "REPORT.TXT"));
  // LONGNAME1 has nine characters, one more than the name field holds. The listing that follows
  // shows the old name still in place.
  EXPECT_EQ(HX_RenameFile(link_, "\\DATA\\REPORT.TXT", "LONGNAME1.TXT"), HX_ERR_INVALID_ARG);
  EXPECT_EQ(Names("\\DATA"), std::vector<std::string>{"REPORT"});
  EXPECT_EQ(HX_DeleteFolder(link_, "\\DATA"), 2600 + hxsim::kStatusNotEmpty);
  EXPECT_EQ(HX_DeleteFile(link_, "\\DATA\\REPORT.TXT"), 0);
  EXPECT_EQ(HX_DeleteFile(link_, "\\DATA\\REPORT.TXT"), 2600 + hxsim::kStatusNotFound);
  EXPECT_EQ(HX_DeleteFolder(link_, "\\DATA"), 0);
  EXPECT_FALSE(fs::exists(D0() / "DATA"));

  simtest::WriteFile(dir_.path() / "1" / "A.TXT", 1);
  disk = 1;
  EXPECT_EQ(HX_FormatDisk(link_, &disk), 0);
  EXPECT_TRUE(fs::is_empty(dir_.path() / "1"));
  disk = 9;
  EXPECT_EQ(HX_FormatDisk(link_, &disk), 2600 + hxsim::kStatusNoDisk);
}

TEST_P(EndToEnd, ListingsSpanPacketsAndReportTheNeededSize) {
  for (int i = 0; i < 100; ++i) simtest::WriteFile(D0() / simtest::NumberedName("F", 1000 + i, ".DAT"), 1);
  link_ = Connect();
  ASSERT_NE(link_, 0) << HX_GetErrorCode();

  std::vector<uint8_t> buf(4096, 0xEE);
  // size goes in as the room available and comes back as the room needed. 64 bytes hold two
  // entries, while 100 entries need 100 * 32 = 3200, which the second call then passes in
  // unchanged.
  int32_t count = -1, size = 64;
  EXPECT_EQ(HX_DirDisk(link_, "\\", &count, buf.data(), &size), HX_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3200);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(HX_DirDisk(link_, "\\", &count, buf.data(), &size), 0);  // four packets
  EXPECT_EQ(count, 100);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&buf[0]), 8), std::string("F1000\0\0\0", 8));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&buf[99 * 32]), 11), std::string("F1099\0\0\0DAT", 11));
  // The first byte past the 3200 still has the fill value, so the listing did not overrun the size
  // it was given.
  EXPECT_EQ(buf[3200], 0xEE);

  // The text listing: one line per entry, copied as count x 32 bytes.
  fs::remove_all(D0());
  fs::create_directories(D0() / "LOGS");
  simtest::WriteFile(D0() / "A.TXT", 12);
  size = 4096;
  std::fill(buf.begin(), buf.end(), 0xEE);
  EXPECT_EQ(HX_DirDisk(link_, "pdt", &count, buf.data(), &size), 0);
  EXPECT_EQ(count, 2);
  // The text is 13 + 10 = 23 bytes long, while two entries make 2 * 32 = 64, so bytes 23 to 63
  // must be zero.
  const std::string text = "0:\\A.TXT 12\r\n0:\\LOGS\\\r\n";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), text.size()), text);
  for (size_t i = text.size(); i < 64; ++i) EXPECT_EQ(buf[i], 0) << "past the text: zero bytes, at " << i;
  EXPECT_EQ(buf[64], 0xEE) << "no more than count x 32 bytes";
}

TEST_P(EndToEnd, IdentityClockAndSettings) {
  hxsim::TerminalConfig cfg;
  cfg.version[0] = 2;
  // As a signed byte 0x81 is 129 - 256 = -127, and the export must keep the sign when widening it
  // to 32 bits.
  cfg.version[1] = static_cast<int8_t>(0x81);
  for (int k = 0; k < 8; ++k) cfg.info[k] = simtest::NumberedName("FIELD", k + 1);
  link_ = Connect(cfg);
  ASSERT_NE(link_, 0) << HX_GetErrorCode();

  int32_t a = 0, b = 0;
  EXPECT_EQ(HX_GetPDTProtocolVer(link_, &a, &b), 0);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, -127);

  char out[8][21] = {};
  EXPECT_EQ(HX_GetPDTInformation(link_, out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7]), 0);
  // Outputs 4 and 5 are crossed: the fourth receives info[4] and the fifth info[3].
  const char* expected[8] = {"FIELD1", "FIELD2", "FIELD3", "FIELD5", "FIELD4", "FIELD6", "FIELD7", "FIELD8"};
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(out[i], expected[i]) << "output " << i + 1;

  // An hour ahead makes a set clock distinguishable from an untouched one. The 5 s tolerance
  // covers the time that passes during the call.
  const time_t later = time(nullptr) + 3600;
  const struct tm tm = hxtest::LocalTime(later);
  char rec[15];
  strftime(rec, sizeof rec, "%Y%m%d%H%M%S", &tm);
  EXPECT_EQ(HX_SetPDTTime(link_, rec), 0);
  EXPECT_NEAR(static_cast<double>(term_->ClockOffsetSeconds()), 3600.0, 5.0);
  // The result is a terminal status, so the library passes on a malformed record and leaves the
  // refusal to the terminal.
  EXPECT_EQ(HX_SetPDTTime(link_, "2026023012000X"), 2600 + hxsim::kStatusBadRequest);

  EXPECT_EQ(HX_SetAgentID(link_, "AGNT", "AGENT002"), 0);
  auto req = term_->LastRequest();
  ASSERT_EQ(req.size(), 31u);
  // Each identifier follows its own length byte: 4 at offset 17 with text at 18 to 21, then 8 at
  // offset 22 with text at 23 to 30, giving 31 bytes.
  EXPECT_EQ(req[17], 4);
  EXPECT_EQ(req[22], 8);
  EXPECT_EQ(term_->AgentId(0), "AGNT");
  EXPECT_EQ(term_->AgentId(1), "AGENT002");
  EXPECT_EQ(HX_SetAgentID(link_, "ABC", "AGENT002"), HX_ERR_INVALID_ARG);

  unsigned char id[8], rest[8];
  EXPECT_EQ(HX_SetServiceID(link_, "SERVICE1", "XYZ"), 0);
  // The three characters of the second identifier add four bytes to the request; with an empty one
  // it is 25 bytes.
  EXPECT_EQ(term_->LastRequest().size(), 29u);
  std::memset(rest, 0, sizeof rest);
  EXPECT_EQ(HX_GetServiceID(link_, id, rest), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(id), 8), "SERVICE1");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), 3), "XYZ");
  EXPECT_EQ(rest[3], 0);
  EXPECT_EQ(HX_SetServiceID(link_, "ABCDEFGH", ""), 0);
  EXPECT_EQ(term_->LastRequest().size(), 25u);
  std::memset(rest, 0x55, sizeof rest);
  EXPECT_EQ(HX_GetServiceID(link_, id, rest), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(id), 8), "ABCDEFGH");
  EXPECT_EQ(rest[0], 0x55) << "no second identifier: rest untouched";
  EXPECT_EQ(HX_SetServiceID(link_, "SHORT", ""), HX_ERR_INVALID_ARG);
}

TEST_P(EndToEnd, FaultsReachTheCallerAsResultCodes) {
  hxsim::TerminalConfig cfg;
  // Command 7 is answered with status 0x85, command 16 not at all, and command 17 after 100 ms,
  // well inside the shortest scaled wait of 510 ms.
  cfg.faults.refuse = {{7, 0x85}};
  cfg.faults.silent = {16};
  cfg.faults.delayMs = {{17, 100}};
  link_ = Connect(cfg);
  ASSERT_NE(link_, 0) << HX_GetErrorCode();

  EXPECT_EQ(HX_DeleteFile(link_, "X.TXT"), 2600 - 123) << "status 0x85 read as a signed byte";
  int32_t a = 0, b = 0;
  EXPECT_EQ(HX_GetPDTProtocolVer(link_, &a, &b), HX_ERR_TIMEOUT);
  char out[8][21] = {};
  EXPECT_EQ(HX_GetPDTInformation(link_, out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7]), 0)
      << "a slow answer within the time-out";
  EXPECT_EQ(HX_CreateFolder(link_, "AFTER"), 0) << "the port works after a time-out";
}

TEST_P(EndToEnd, ALinkClosedMidListingFailsTheCommandAndLaterOnes) {
  for (int i = 0; i < 100; ++i) simtest::WriteFile(D0() / simtest::NumberedName("F", 1000 + i), 1);
  hxsim::TerminalConfig cfg;
  // A listing of 100 entries takes four packets, so closing after two cuts it off midway.
  cfg.faults.closeAfterPackets = 2;
  link_ = Connect(cfg);
  ASSERT_NE(link_, 0) << HX_GetErrorCode();
  // 8192 bytes exceed the 3200 needed, so a buffer that is too small cannot be the reason for the
  // failure.
  std::vector<uint8_t> buf(8192);
  int32_t count = -1, size = static_cast<int32_t>(buf.size());
  EXPECT_EQ(HX_DirDisk(link_, "\\", &count, buf.data(), &size), HX_ERR_LINK_LOST)
      << "woken by the loss, not left to time out (2509)";
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(session_->WaitEnded(1000));
  // The kinds differ after a loss: a Wi-Fi port disappears, so its handle no longer finds one,
  // while a serial or USB port stays open and keeps reporting the loss.
  if (GetParam() == LinkKind::kWifi) {
    // The close watcher removes the port; a call after that finds none.
    for (int i = 0; i < 2000 && HXX_ListWifiTerminals(nullptr, nullptr, 0) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(HX_CreateFolder(link_, "AFTER"), HX_ERR_NO_PORT);
  } else {
    EXPECT_EQ(HX_CreateFolder(link_, "AFTER"), HX_ERR_LINK_LOST) << "a lost line stays lost";
  }
  EXPECT_FALSE(fs::exists(D0() / "AFTER"));
}

// Windows has no ptys to stand for a serial line or a USB terminal: TCP alone there.
INSTANTIATE_TEST_SUITE_P(Links, EndToEnd,
                         ::testing::Values(LinkKind::kWifi
#ifndef _WIN32
                                           ,
                                           LinkKind::kSerial, LinkKind::kUsb
#endif
                                           ),
                         KindName);

}  // namespace
