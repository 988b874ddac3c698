// The five transfer exports end to end: the library with its real transport,
// the simulated terminal on the other side of a TCP connection, of a pty
// opened as a serial line, or of a pty listed as a USB terminal.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "hexlane/hexlane.h"
#include "hexlane/hxwindow.h"
#include "protocol/timing.h"
#include "sim/session.h"
#include "sim/terminal.h"
#include "tests/sim/sim_fixture.h"
#include "support/portable.h"
#include "transfer/progress_table.h"
#include "transport/transport.h"

namespace {

namespace fs = std::filesystem;

// Moves files between the host and a simulated terminal over each kind of link and compares the
// bytes on both sides. SetUp installs the transport and shortens the time scale, a test calls
// Connect to get a link number, and TearDown disconnects before taking the transport away. Connect
// starts the terminal and its session, then opens the port under test. A test may call Disconnect
// and Connect again to go on with another terminal configuration.
enum class LinkKind { kWifi, kSerial, kUsb };

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> v;
  v.reserve(size);
  // The shifted term adds 1 for each 1024 bytes. Since 1024 * 13 is a multiple of 256, blocks
  // would otherwise be identical, and a swapped or repeated one would go unnoticed: byte 0 is
  // seed, byte 1024 is seed + 1.
  for (size_t i = 0; i < size; ++i) v.push_back(static_cast<uint8_t>(i * 13 + seed + (i >> 10)));
  return v;
}
void Write(const fs::path& p, const std::vector<uint8_t>& bytes) {
  // Binary mode keeps Windows from changing line ends, and the temporary stream closes with the
  // statement, so the file is complete on return.
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
std::vector<uint8_t> Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

class TransfersEndToEnd : public ::testing::TestWithParam<LinkKind> {
 protected:
  void SetUp() override {
    hx::SetTransport(&hxt::DefaultTransport());
    hx::SetTimeScale(30);
    fs::create_directories(local_);
  }
  void TearDown() override {
    // The ports have to be closed while the transport they were opened on is still installed.
    Disconnect();
    hx::SetTransport(nullptr);
    hx::SetTimeScale(1000);
  }

  // Closes the ports and stops the terminal, so that Connect may start afresh.
  void Disconnect() {
    HX_CloseAllPort();
    session_.reset();
#ifndef _WIN32
    if (pty_.slave >= 0) close(pty_.slave);
#endif
    // Forgets the descriptor just closed, because TearDown calls Disconnect again after a test
    // that has done so itself.
    pty_ = {};
    std::error_code ec;
    // The link made in this directory has to go, or create_symlink would fail on the next Connect.
    // The error code form keeps cleanup from throwing.
    fs::remove_all(usbDir_, ec);
    hxtest::UnsetEnv("HEXLANE_COM9");
    hxtest::UnsetEnv("HEXLANE_USB_DIR");
  }

  // Returns the link to use in the transfer calls, or 0 when any step failed. The environment
  // variables must be set before the port is opened or the USB terminals are listed.
  int32_t Connect(hxsim::TerminalConfig cfg = {}) {
    cfg.root = dir_.path() / "terminal";
    term_ = std::make_unique<hxsim::Terminal>(cfg);
    std::string err;
    if (!term_->Prepare(&err)) return 0;
    if (GetParam() == LinkKind::kSerial) {
      if (!hxsim::OpenPty(&pty_, &err)) return 0;
      session_ = hxsim::Session::Start(*term_, pty_.master);
      // Port number 9 in the call below is led to the pty by this variable.
      hxtest::SetEnv("HEXLANE_COM9", pty_.path);
      return HX_OpenPort(1, 9, 0, 115200, 8, 0, 1, 0, 0);
    }
    if (GetParam() == LinkKind::kUsb) {
      // The pty listed as the one USB terminal, as /dev/serial/by-id lists a real one.
      if (!hxsim::OpenPty(&pty_, &err)) return 0;
      session_ = hxsim::Session::Start(*term_, pty_.master);
      fs::create_directories(usbDir_);
      fs::create_symlink(pty_.path, usbDir_ / "usb-sim-if00");
      hxtest::SetEnv("HEXLANE_USB_DIR", usbDir_.string());
      if (HX_EnumUSB() != 1) return 0;
      return HX_OpenPort(4, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    const uint16_t port = simtest::FreePort();
    if (HX_OpenPort(3, port, 0x7F000001, 0, 0, 0, 0, 0, 0) != HX_WIFI_LISTENER) return 0;
    const int fd = hxsim::ConnectTcp("127.0.0.1", port, "", &err);
    if (fd < 0) return 0;
    session_ = hxsim::Session::Start(*term_, fd);
    // The accepted connection shows up a little later, so its link is polled for, up to 400 times
    // 5 ms.
    for (int i = 0; i < 400; ++i) {
      int32_t links[2];
      char addr[40];
      if (HXX_ListWifiTerminals(links, addr, 2) >= 1) return links[0];
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }
  fs::path Stored(const std::string& name) { return dir_.path() / "terminal" / "0" / name; }

  // Declared before the paths built from it, which are initialised in order of declaration.
  simtest::TempDir dir_;
  fs::path local_ = dir_.path() / "host";
  fs::path usbDir_ = dir_.path() / "usb";
  std::unique_ptr<hxsim::Terminal> term_;
  // Started on *term_ and therefore declared after it, so that it is destroyed first.
  std::unique_ptr<hxsim::Session> session_;
  hxsim::PtyPair pty_;
};

TEST_P(TransfersEndToEnd, DownloadThenUploadRoundTripsFilesAroundTheBlockSize) {
  const int32_t link = Connect();
  ASSERT_NE(link, 0) << HX_GetErrorCode();
  for (size_t size : {size_t{0}, size_t{1}, size_t{1024}, size_t{1025}, size_t{5000}}) {
    const auto bytes = Pattern(size, static_cast<uint8_t>(size));
    const fs::path src = local_ / "src.dat", back = local_ / "back.dat";
    Write(src, bytes);
    ASSERT_EQ(HX_DownloadFile(link, src.string().c_str(), "ITEMS.DAT", 0x5A, 0), 0) << size;
    EXPECT_EQ(Read(Stored("ITEMS.DAT")), bytes) << size;
    EXPECT_EQ(term_->FileOption("ITEMS.DAT"), std::optional<uint8_t>(0x5A));
    const auto srcTime = fs::last_write_time(src), storedTime = fs::last_write_time(Stored("ITEMS.DAT"));
    // The description carries the time in whole seconds, so up to a second is lost on the way.
    EXPECT_LE(std::chrono::abs(srcTime - storedTime), std::chrono::seconds(1)) << "the description's time is kept";
    ASSERT_EQ(HX_UploadFile(link, "ITEMS.DAT", back.string().c_str(), 0), 0) << size;
    EXPECT_EQ(Read(back), bytes) << size;
  }
}

TEST_P(TransfersEndToEnd, RefusedUploadLeavesTheLocalFileAsItWas) {
  const int32_t link = Connect();
  ASSERT_NE(link, 0);
  const fs::path back = local_ / "mine.dat";
  Write(back, {1, 2, 3});
  EXPECT_EQ(HX_UploadFile(link, "MISSING.DAT", back.string().c_str(), 0), 2600 + hxsim::kStatusNotFound);
  // The local file may be replaced only once the terminal has agreed to send, not when the call
  // starts.
  EXPECT_EQ(Read(back), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(std::distance(fs::directory_iterator(local_), fs::directory_iterator()), 1) << "nothing beside it";
}

TEST_P(TransfersEndToEnd, ScrambledDownloadSendsThePlainContentAndLeavesNoCopy) {
  const int32_t link = Connect();
  ASSERT_NE(link, 0);
  const auto plain = Pattern(3000, 7);
  const fs::path src = local_ / "plain.dat", scrambled = local_ / "items.dat";
  Write(src, plain);
  ASSERT_EQ(HX_EncryptFile(src.string().c_str(), scrambled.string().c_str()), 0);
  // Without this check, a scrambling step that changed nothing would let the test pass.
  ASSERT_NE(Read(scrambled), plain);
  ASSERT_EQ(HX_DownloadEncryptFile(link, scrambled.string().c_str(), "ITEMS.DAT", 1, 0), 0);
  EXPECT_EQ(Read(Stored("ITEMS.DAT")), plain);
  // The name is Encry followed by the source's own, in the same folder.
  EXPECT_FALSE(fs::exists(local_ / "Encryitems.dat")) << "no plain copy";
  EXPECT_EQ(Read(scrambled).size(), plain.size()) << "the source stays";
}

TEST_P(TransfersEndToEnd, BatchOfThreeSharesOneDialogThatCountsAndClosesOnce) {
  const int32_t link = Connect();
  ASSERT_NE(link, 0);
  std::set<int32_t> records;
  std::mutex m;
  struct Ctx {
    std::set<int32_t>* records;
    std::mutex* m;
    static void HXAPI Note(void* c, int32_t record, const char*, const char*, int32_t, int32_t, int32_t, int32_t,
                           int32_t) {
      auto* x = static_cast<Ctx*>(c);
      // The callback runs on whichever thread refreshes, so the set is filled under a lock.
      std::lock_guard<std::mutex> lock(*x->m);
      x->records->insert(record);
    }
  } ctx{&records, &m};
  HXX_SetProgressCallback(&Ctx::Note, &ctx);
  const char* names[] = {"A.DAT", "B.DAT", "C.DAT"};
  for (int i = 0; i < 3; ++i) {
    const fs::path src = local_ / names[i];
    Write(src, Pattern(2500 + i, static_cast<uint8_t>(i)));
    // The last arguments are the batch size and this file's place in it, from 1. The dialog opened
    // for the first file stays until the third, and must then close.
    ASSERT_EQ(HX_DownloadMultiFile(link, src.string().c_str(), names[i], 0, 3, i + 1, 1), 0) << i;
    if (i < 2) {
      EXPECT_EQ(HXW_ListDialogs(nullptr, 0), 1) << "the dialog stays open between files";
    }
  }
  // Removal waits for a call still running, so from here on records can be read without the mutex,
  // and ctx is no longer used.
  HXX_SetProgressCallback(nullptr, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Read(Stored(names[i])), Pattern(2500 + i, static_cast<uint8_t>(i)));
  ASSERT_EQ(records.size(), 1u) << "one record for the whole batch";
  // The close is posted to the dialog's thread.
  for (int i = 0; i < 1000 && HXW_ListDialogs(nullptr, 0) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The record keeps its last figures after the dialog has gone, so the final state can still be
  // read.
  const hx::ProgressView v = hx::ViewProgress(*records.begin());
  EXPECT_EQ(v.doneFilesText, "Finish Files: 003");
  EXPECT_EQ(v.totalFilesText, "Total Files: 003");
  EXPECT_EQ(v.filePercent, 100);
  EXPECT_FALSE(v.dialogOpen);
  EXPECT_EQ(HXW_ListDialogs(nullptr, 0), 0);
}

TEST_P(TransfersEndToEnd, FirmwareIsInstalledAndItsStatusReported) {
  struct Case {
    size_t size;
    uint8_t status;
    int32_t result;
  } cases[] = {{2048, 0, 0}, {2049, 0, 0}, {1500, 4, 2604}};
  // 2048 bytes fill two blocks exactly and 2049 need a third. In the last case the terminal
  // reports status 4, which comes back as 2600 + 4.
  for (const Case& c : cases) {
    hxsim::TerminalConfig cfg;
    cfg.faults.installMs = 50;
    cfg.faults.installStatus = c.status;
    const int32_t link = Connect(cfg);
    ASSERT_NE(link, 0);
    const auto image = Pattern(c.size, 3);
    const fs::path fw = local_ / "fw.bin";
    Write(fw, image);
    EXPECT_EQ(HX_UpgradeFW(link, fw.string().c_str(), 1), c.result) << c.size;
    // Holds for the refused installation too: the image arrives whole before its status is known.
    EXPECT_EQ(term_->FirmwareImage(), image);
    Disconnect();
  }
}

TEST_P(TransfersEndToEnd, RefusedBlocksAreSentAgain) {
  hxsim::TerminalConfig cfg;
  cfg.faults.refusePackets.push_back({9, 3, 6, 2});  // block 2 (sequence 3) refused twice
  // Command 23 has no description packet in front, so here sequence 2 is block 2, while in the
  // download above the description takes sequence 1 and block 2 has sequence 3.
  cfg.faults.refusePackets.push_back({23, 2, 6, 1});
  const int32_t link = Connect(cfg);
  ASSERT_NE(link, 0);
  const auto bytes = Pattern(4000, 9);
  const fs::path src = local_ / "r.dat";
  Write(src, bytes);
  ASSERT_EQ(HX_DownloadFile(link, src.string().c_str(), "R.DAT", 0, 0), 0);
  EXPECT_EQ(Read(Stored("R.DAT")), bytes);
  ASSERT_EQ(HX_UpgradeFW(link, src.string().c_str(), 0), 0);
  EXPECT_EQ(term_->FirmwareImage(), bytes);
}

// Gives the suffix of each test's name; GoogleTest wants these to be distinct and made of letters,
// digits or underscores.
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

// Windows has no ptys to stand for a serial line or a USB terminal: TCP alone there.
INSTANTIATE_TEST_SUITE_P(Links, TransfersEndToEnd,
                         ::testing::Values(LinkKind::kWifi
#ifndef _WIN32
                                           ,
                                           LinkKind::kSerial, LinkKind::kUsb
#endif
                                           ),
                         KindName);

}  // namespace
