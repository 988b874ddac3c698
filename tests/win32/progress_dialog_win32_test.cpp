// A download's progress dialog as the system's own dialog: found and read
// through the automation exports, checked with plain Win32 calls (class,
// styles, size and control places in dialog units, font), and ended with its
// Cancel button, the Enter key or the Esc key.
// With HEXLANE_SCREENSHOT_MARKER naming a file, the Cancel case writes that
// file once the dialog shows moving bars and waits (boundedly) for the same
// name with ".done" appended, so scripts/test-win32.sh can take its picture.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "hexlane/hxwindow.h"
#include "protocol/timing.h"
#include "support/port_fixture.h"
#include "support/portable.h"
#include "transfer/progress_dialog.h"
#include "transfer/progress_table.h"

namespace {

namespace fs = std::filesystem;
using hxtest::Ack;

constexpr uint32_t kBlocks = 10;
constexpr uint32_t kTotal = kBlocks + 1;  // the description packet first
constexpr uint32_t kHeldSequence = 6;     // its acknowledgement waits for the test: 4 blocks done

template <typename F>
bool Eventually(F&& f, int32_t ms = 10000) {
  const int64_t end = hx::MonotonicMs() + ms;
  while (!f()) {
    if (hx::MonotonicMs() > end) return false;
    hx::SleepMs(2);
  }
  return true;
}

std::string ItemText(HXWND dlg, int32_t id) {
  char buf[256] = {};
  if (HXW_GetDlgItemText(dlg, id, buf, sizeof buf) < 0) return "<none>";
  return buf;
}

// A template rectangle in pixels, the place and the size converted apart as
// the dialog manager converts them.
RECT Dlu(HWND dlg, int x, int y, int w, int h) {
  RECT r{x, y, w, h};
  MapDialogRect(dlg, &r);
  return RECT{r.left, r.top, r.left + r.right, r.top + r.bottom};
}

// A control's rectangle in its dialog's client coordinates.
RECT PlaceOf(HWND dlg, HWND item) {
  RECT r{};
  GetWindowRect(item, &r);
  MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::string ClassOf(HWND w) {
  char cls[64] = {};
  GetClassNameA(w, cls, sizeof cls);
  return cls;
}

::testing::AssertionResult SameRect(const RECT& a, const RECT& b) {
  if (EqualRect(&a, &b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.left << "," << a.top << ")-(" << a.right << "," << a.bottom
                                       << ") != (" << b.left << "," << b.top << ")-(" << b.right << "," << b.bottom
                                       << ")";
}

// A control's style as the module's template IDD_PROGRESS has it (0 when
// there is no such control): a dialog template, its items DWORD-aligned.
DWORD TemplateStyle(int id) {
  HRSRC res = FindResourceA(nullptr, MAKEINTRESOURCEA(136), MAKEINTRESOURCEA(5));  // RT_DIALOG
  const auto* dlg = res ? static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(nullptr, res))) : nullptr;
  if (!dlg) return 0;
  auto skip = [](const WORD* w) {  // an ordinal (0xFFFF, n) or a NUL-terminated text
    if (*w == 0xFFFF) return w + 2;
    while (*w++) {
    }
    return w;
  };
  const WORD* w = skip(skip(skip(reinterpret_cast<const WORD*>(dlg + 1))));  // menu, class, caption
  if (dlg->style & DS_SETFONT) w = skip(w + 1);                              // point size, face
  for (int i = 0; i < dlg->cdit; ++i) {
    const auto* item = reinterpret_cast<const DLGITEMTEMPLATE*>((reinterpret_cast<uintptr_t>(w) + 3) & ~uintptr_t{3});
    if (static_cast<short>(item->id) == id) return item->style;
    w = skip(skip(reinterpret_cast<const WORD*>(item + 1)));                       // class, text
    w = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(w + 1) + *w);  // creation data
  }
  return 0;
}

class Win32ProgressDialog : public hxtest::PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    hx::SetTimeScale(1000);  // the held block waits the full 17 s at most
    dir_ = hxtest::MakeTempDir("hexlane-dialog-");
    ASSERT_FALSE(dir_.empty());
    file_ = dir_ + "\\items.dat";
    std::ofstream(file_, std::ios::binary) << std::string(kBlocks * 1024, 'x');
  }
  void TearDown() override {
    released_ = true;
    if (transfer_.joinable()) transfer_.join();
    PortTest::TearDown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
    EXPECT_TRUE(Eventually([] { return hx::ProgressDialogThreads() == 0; })) << "a dialog thread is left";
  }

  // Starts the download with its dialog; the terminal takes every packet but
  // holds the acknowledgement of kHeldSequence until Release().
  HXWND StartHeldDownload() {
    link_ = Open();
    Answer([this](const hx::PacketHeader& h, const std::vector<uint8_t>&) -> std::vector<uint8_t> {
      if (h.command != 9) return {};
      if (h.sequence == kHeldSequence && !released_) {
        held_ = true;
        return {};
      }
      return Ack(9, 0, h.total, h.sequence);
    });
    transfer_ = std::thread([this] { result_ = HX_DownloadFile(link_, file_.c_str(), "ITEMS.DAT", 0, 1); });
    HXWND dlg = nullptr;
    EXPECT_TRUE(Eventually([&] { return HXW_ListDialogs(&dlg, 1) == 1; }));
    EXPECT_TRUE(Eventually([&] { return held_.load(); }));
    EXPECT_TRUE(Eventually([&] { return HXW_GetDlgItemPos(dlg, 1043) == 40; })) << "the first bar moves";
    return dlg;
  }
  void Release() {
    released_ = true;
    fake.Receive(link_, Ack(9, 0, kTotal, kHeldSequence));
  }
  int32_t Result() {
    transfer_.join();
    return result_;
  }

  // With the screenshot marker set: tells the script the dialog is up and
  // waits until it has taken its picture.
  static void HoldForScreenshot() {
    const char* marker = std::getenv("HEXLANE_SCREENSHOT_MARKER");
    if (!marker || !*marker) return;
    std::ofstream(marker) << "shown\n";
    const std::string done = std::string(marker) + ".done";
    EXPECT_TRUE(Eventually([&] { return fs::exists(done); }, 15000)) << "no screenshot was taken";
  }

  std::string dir_, file_;
  int32_t link_ = 0;
  std::thread transfer_;
  std::atomic<int32_t> result_{-1};
  std::atomic<bool> held_{false}, released_{false};
};

TEST_F(Win32ProgressDialog, IsTheTemplatesDialogWithItsControlsInPlace) {
  HXWND dlg = StartHeldDownload();
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(FindWindowA("#32770", "Download File...."), dlg);
  EXPECT_EQ(ClassOf(dlg), "#32770");
  const LONG style = GetWindowLongA(dlg, GWL_STYLE);
  EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | DS_MODALFRAME), WS_POPUP | WS_CAPTION | DS_MODALFRAME);
  EXPECT_EQ(style & WS_SYSMENU, 0) << "no system menu";
  EXPECT_NE(GetWindowLongA(dlg, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  EXPECT_TRUE(IsWindowVisible(dlg));

  RECT client{}, frame{};
  GetClientRect(dlg, &client);
  EXPECT_TRUE(SameRect(client, Dlu(dlg, 0, 0, 167, 122))) << "167 x 122 dialog units";
  GetWindowRect(dlg, &frame);
  EXPECT_EQ(frame.left, 250);
  EXPECT_EQ(frame.top, 200);

  HFONT font = reinterpret_cast<HFONT>(SendMessageA(dlg, WM_GETFONT, 0, 0));
  LOGFONTA lf{};
  ASSERT_NE(GetObjectA(font, sizeof lf, &lf), 0);
  EXPECT_STREQ(lf.lfFaceName, "Tahoma");
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(lf.lfHeight, -MulDiv(10, GetDeviceCaps(dc, LOGPIXELSY), 72)) << "10 pt";
  ReleaseDC(nullptr, dc);

  struct Control {
    int id;
    const char* cls;
    int x, y, w, h;
  } controls[] = {
      {1, "Button", 60, 100, 46, 15},   {1045, "Static", 12, 15, 123, 20},
      {9011, "Static", 136, 27, 21, 8}, {1043, PROGRESS_CLASSA, 12, 37, 144, 9},
      {1046, "Static", 12, 60, 123, 8}, {1047, "Static", 12, 70, 123, 8},
      {9012, "Static", 136, 72, 21, 8}, {1044, PROGRESS_CLASSA, 12, 82, 144, 9},
  };
  for (const Control& c : controls) {
    HWND item = GetDlgItem(dlg, c.id);
    ASSERT_NE(item, nullptr) << c.id;
    EXPECT_STRCASEEQ(ClassOf(item).c_str(), c.cls) << c.id;
    EXPECT_TRUE(SameRect(PlaceOf(dlg, item), Dlu(dlg, c.x, c.y, c.w, c.h))) << c.id;
    if (std::string(c.cls) == PROGRESS_CLASSA) {
      const LONG s = GetWindowLongA(item, GWL_STYLE);
      EXPECT_NE(s & PBS_SMOOTH, 0) << c.id;
      // Border bits the dialog manager turns into its own edges; the template keeps them.
      EXPECT_EQ(TemplateStyle(c.id) & (PBS_SMOOTH | WS_BORDER), static_cast<DWORD>(PBS_SMOOTH | WS_BORDER)) << c.id;
      EXPECT_EQ(SendMessageA(item, PBM_GETRANGE, TRUE, 0), 0) << c.id;
      EXPECT_EQ(SendMessageA(item, PBM_GETRANGE, FALSE, 0), 100) << c.id;
    }
  }
  // The two frames: group boxes without an id of their own.
  RECT frames[2] = {Dlu(dlg, 7, 7, 153, 44), Dlu(dlg, 7, 52, 153, 44)};
  int groups = 0;
  for (HWND w = GetWindow(dlg, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
    if (ClassOf(w) != "Button" || (GetWindowLongA(w, GWL_STYLE) & 0x0F) != BS_GROUPBOX) continue;
    ASSERT_LT(groups, 2);
    EXPECT_TRUE(SameRect(PlaceOf(dlg, w), frames[groups])) << "group box " << groups;
    ++groups;
  }
  EXPECT_EQ(groups, 2);
  Release();
  EXPECT_EQ(Result(), 0);
}

TEST_F(Win32ProgressDialog, ShowsTheDownloadAndEndsByCancelEnterOrEsc) {
  struct Case {
    const char* how;
    WPARAM key;  // 0: HXW_PressButton(1)
    int32_t result;
    int32_t cancel;
  } cases[] = {
      {"Cancel button", 0, HX_ERR_CANCELLED, 1},
      {"Enter key", VK_RETURN, HX_ERR_CANCELLED, 1},
      {"Esc key", VK_ESCAPE, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    held_ = false;
    released_ = false;
    HXWND dlg = StartHeldDownload();
    ASSERT_NE(dlg, nullptr);
    const int32_t record = hx::FindProgressSlotOfDialog(dlg);
    ASSERT_GE(record, 0);
    EXPECT_EQ(ItemText(dlg, 0), "Download File....");
    char title[64] = {};
    GetWindowTextA(dlg, title, sizeof title);
    EXPECT_STREQ(title, "Download File....");
    EXPECT_EQ(ItemText(dlg, 1045), file_);
    EXPECT_EQ(ItemText(dlg, 9011), "40%");
    EXPECT_EQ(ItemText(dlg, 1046), "Total Files: 001");
    EXPECT_EQ(ItemText(dlg, 1047), "Finish Files: 000");
    EXPECT_EQ(ItemText(dlg, 9012), "0%");
    EXPECT_EQ(ItemText(dlg, 1), "Cancel");
    EXPECT_EQ(HXW_GetDlgItemPos(dlg, 1044), 0);
    EXPECT_EQ(SendDlgItemMessageA(dlg, 1043, PBM_GETPOS, 0, 0), 40);
    EXPECT_EQ(HXW_IsDlgItemVisible(dlg, 1), 1);
    EXPECT_EQ(HXW_IsDlgItemVisible(dlg, 0), 1);
    if (c.key == 0) {
      HoldForScreenshot();
      EXPECT_EQ(HXW_PressButton(dlg, 1), 0);
    } else {
      EXPECT_TRUE(PostMessageA(dlg, WM_KEYDOWN, c.key, 0));
    }
    EXPECT_TRUE(Eventually([&] { return HXW_ListDialogs(nullptr, 0) == 0; }));
    EXPECT_EQ(hx::ProgressTable[record].m_bCancel.load(), c.cancel);
    EXPECT_EQ(hx::ProgressTable[record].m_hDlg.load(), nullptr);
    Release();
    EXPECT_EQ(Result(), c.result);
    EXPECT_TRUE(Eventually([&] { return !IsWindow(dlg); })) << "the dialog window is destroyed";
    EXPECT_EQ(FindWindowA("#32770", "Download File...."), nullptr);
    EXPECT_EQ(HXW_GetDlgItemText(dlg, 0, nullptr, 0), -1) << "a closed dialog is unknown";
    EXPECT_TRUE(Eventually([] { return hx::ProgressDialogThreads() == 0; })) << "a dialog thread is left";
    HX_ClosePort(link_);
  }
}

}  // namespace
