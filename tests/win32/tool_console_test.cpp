// The tool's console on Windows: the live progress line redrawn in place
// with blanks, and Ctrl-C taken through the console's control handler,
// which Windows calls on a thread of its own, cancelling the running
// transfer with 2809.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/console.h"
#include "cli/progress_display.h"
#include "cli/win32/console_events.h"
#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "protocol/timing.h"
#include "sim/session.h"
#include "sim/terminal.h"
#include "tests/sim/sim_fixture.h"
#include "transport/transport.h"

namespace {

namespace fs = std::filesystem;

// One line of a console: text written at the cursor, '\r' back to its
// start, '\b' one column back. Columns are UTF-8 characters.
struct ScreenLine {
  std::vector<std::string> cells;
  size_t cursor = 0;
  void Write(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\r') {
        cursor = 0;
      } else if (c == '\b') {
        if (cursor > 0) --cursor;
      } else {
        size_t n = 1;
        while (i + n < bytes.size() && (bytes[i + n] & 0xC0) == 0x80) ++n;
        if (cells.size() <= cursor) cells.resize(cursor + 1, " ");
        cells[cursor++] = bytes.substr(i, n);
        i += n - 1;
      }
    }
  }
  std::string Shown() const {
    std::string s;
    for (const std::string& c : cells) s += c;
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
};

TEST(ToolConsole, EachRedrawShowsItsLineAloneWithTheCursorAtItsEnd) {
  constexpr size_t kWidth = 40;
  const struct {
    std::string line;
    size_t columns;
  } draws[] = {
      {std::string(kWidth, 'x'), kWidth},  // as wide as a line may be
      {"push stock.dat [######----] 60%", 31},
      {"push stock.dat [##########] 100%", 32},
      {"push", 4},                      // much shorter than the line before
      {"pull caf\xc3\xa9.dat 5%", 16},  // é: two bytes, one column
      {"", 0},                          // the line cleared
  };
  ScreenLine screen;
  for (const auto& d : draws) {
    screen.Write(hxcli::RedrawLine(d.line, kWidth));
    EXPECT_EQ(screen.Shown(), d.line);
    EXPECT_EQ(screen.cursor, d.columns) << d.line;
    EXPECT_LE(screen.cells.size(), kWidth) << "nothing is written past the width";
  }
}

TEST(ToolConsole, CtrlCIsTakenWhileCaughtAndLeftToWindowsOnceReleased) {
  using hxcli::OnConsoleEvent;
  EXPECT_FALSE(OnConsoleEvent(CTRL_C_EVENT)) << "no catch: Windows' default ends the tool";
  {
    hxcli::InterruptCatch outer;
    EXPECT_TRUE(OnConsoleEvent(CTRL_C_EVENT));
    EXPECT_TRUE(OnConsoleEvent(CTRL_BREAK_EVENT));
    EXPECT_FALSE(OnConsoleEvent(CTRL_CLOSE_EVENT)) << "closing the console still ends the tool";
    EXPECT_EQ(outer.Count(), 2);
    {
      hxcli::InterruptCatch inner;
      EXPECT_EQ(inner.Count(), 0);
      inner.Release();
      EXPECT_TRUE(OnConsoleEvent(CTRL_C_EVENT)) << "the outer catch still holds";
    }
    EXPECT_EQ(outer.Count(), 3);
    outer.Release();
    EXPECT_FALSE(OnConsoleEvent(CTRL_C_EVENT));
    EXPECT_EQ(outer.Count(), 3);
  }
  EXPECT_FALSE(OnConsoleEvent(CTRL_C_EVENT));
}

class ToolCtrlC : public ::testing::Test {
 protected:
  void SetUp() override {
    hx::SetTransport(&hxt::DefaultTransport());
    fs::create_directories(dir_.path() / "0");
    simtest::WriteFile(dir_.path() / "0" / "BIG.DAT", 20000);
    hxsim::TerminalConfig cfg;
    cfg.root = dir_.path();
    // The terminal never sends the last packet: the pull waits until cancelled.
    cfg.faults.stopBeforeLast = true;
    cfg.faults.multiPacketCommands.insert(8);
    term_ = std::make_unique<hxsim::Terminal>(cfg);
    ASSERT_TRUE(term_->Prepare(nullptr));
    const uint16_t port = simtest::FreePort();
    ASSERT_EQ(HX_OpenPort(3, port, 0x7F000001, 0, 0, 0, 0, 0, 0), HX_WIFI_LISTENER);
    std::string err;
    const int fd = hxsim::ConnectTcp("127.0.0.1", port, "", &err);
    ASSERT_GE(fd, 0) << err;
    session_ = hxsim::Session::Start(*term_, fd);
    for (int i = 0; i < 400 && !link_; ++i) {
      int32_t links[4];
      char addr[4 * 20] = {};
      if (HXX_ListWifiTerminals(links, addr, 4) >= 1) link_ = links[0];
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(link_, 0);
  }
  void TearDown() override {
    // The watch turns the library's dialogs off for the rest of the tool's
    // run; the tests after this one expect them.
    HXX_SetProgressDialogs(1);
    HX_CloseAllPort();
    session_.reset();
    hx::SetTransport(nullptr);
  }
  simtest::TempDir dir_;
  std::unique_ptr<hxsim::Terminal> term_;
  std::unique_ptr<hxsim::Session> session_;
  int32_t link_ = 0;
};

TEST_F(ToolCtrlC, CtrlCDuringAPullCancelsItWith2809AndKeepsTheLocalFile) {
  const fs::path local = dir_.path() / "big.dat";
  simtest::WriteFile(local, 3000, 'm');  // the user's own file of that name
  hxcli::TransferWatch watch({hxcli::TransferWatch::Display::kNone, true, 0, true, "pull"});
  std::atomic<bool> pulling{true};
  // Windows calls the handler on a thread of its own, at any moment of the pull.
  std::thread press([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(pulling.load()) << "the pull ended before Ctrl-C";
    EXPECT_TRUE(hxcli::OnConsoleEvent(CTRL_C_EVENT));
  });
  const auto start = std::chrono::steady_clock::now();
  const int32_t r = HX_UploadFile(link_, "BIG.DAT", local.string().c_str(), 1);
  pulling = false;
  press.join();
  EXPECT_EQ(r, HX_ERR_CANCELLED);
  EXPECT_TRUE(watch.Interrupted());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "cancelled, not timed out";
  EXPECT_EQ(fs::file_size(local), 3000u);
}

}  // namespace
