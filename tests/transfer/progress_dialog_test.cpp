// The progress dialog driven through the automation exports, its threads,
// the progress callback and cancelling by record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hexlane/hexlane.h"
#include "hexlane/hxwindow.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "transfer/progress_dialog.h"
#include "transfer/progress_table.h"

namespace {

// Starts progress dialogs for records of hx::ProgressTable and checks, through the HXW_ exports
// and the slots' own fields, what they show, how they close and what they leave behind. OpenDialog
// fills a slot and starts its dialog; a test then refreshes, presses or posts, and waits with
// Eventually because the answer comes from another thread. The ProgressCallback tests need no
// dialog: they register a function and call RefreshProgress themselves. Table, dialog list and
// callback outlive a test, so the fixture closes leftover dialogs and the callback tests
// unregister before they end.
std::string ItemText(HXWND dlg, int32_t id) {
  char buf[256] = {};
  if (HXW_GetDlgItemText(dlg, id, buf, sizeof buf) < 0) return "<none>";
  return buf;
}

// Waits (boundedly) until the condition holds; the dialog answers on its own thread.
template <typename F>
bool Eventually(F&& f) {
  const int64_t end = hx::MonotonicMs() + 5000;
  // The condition is tested before the deadline, so it runs at least once, and it may run many
  // times: pass only conditions that can be repeated.
  while (!f()) {
    if (hx::MonotonicMs() > end) return false;
    hx::SleepMs(1);
  }
  return true;
}

// Returns the new dialog's handle, or null when it did not start. The slot must be filled before
// StartProgressDialog, since the dialog takes its caption, file and button state from there.
HXWND OpenDialog(int32_t record, int32_t cancelShow, const char* caption, const char* file) {
  hx::ProgressSlot& s = hx::ProgressTable[record];
  s.m_nCancelShow = cancelShow;
  s.SetCaption(caption);
  s.SetFile(file);
  // Any value but 0 would do: it lets a test see that opening resets the count.
  s.m_nDoneFiles = 4;
  s.m_bCancel = 0;
  // Cleared first, so that a handle left from an earlier dialog cannot pass for a successful
  // start.
  s.m_hDlg = nullptr;
  hx::StartProgressDialog(record);
  return s.m_hDlg.load();
}

class ProgressDialog : public ::testing::Test {
 protected:
  // Also runs after a failed ASSERT, so a test that stops halfway leaves no dialog to the next
  // one. The wait is for the threads, not just for the list to empty.
  void TearDown() override {
    HXWND open[16];
    const int32_t n = HXW_ListDialogs(open, 16);
    // HXW_ListDialogs returns the number of open dialogs even when the array is smaller, as its
    // calls with a null array show, so the loop needs both bounds.
    for (int32_t i = 0; i < n && i < 16; ++i) HXW_PostMessage(open[i], hx::kCloseMessage, 0, 0);
    EXPECT_TRUE(Eventually([] { return hx::ProgressDialogThreads() == 0; }));
  }
};

TEST_F(ProgressDialog, OpensWithTheRecordsCaptionFileAndCancelButton) {
  struct Case {
    int32_t cancelShow;
    int32_t visible;
  } cases[] = {{1, 1}, {0, 0}};
  for (const Case& c : cases) {
    HXWND dlg = OpenDialog(300, c.cancelShow, "Upload Files....", "/data/items.dat");
    ASSERT_NE(dlg, nullptr);
    HXWND listed[4] = {};
    ASSERT_EQ(HXW_ListDialogs(listed, 4), 1);
    EXPECT_EQ(listed[0], dlg);
    EXPECT_EQ(ItemText(dlg, 0), "Upload Files....");
    EXPECT_EQ(ItemText(dlg, 1045), "/data/items.dat");
    EXPECT_EQ(ItemText(dlg, 1046), "Total Files:") << "labels keep the template's text until a refresh";
    EXPECT_EQ(ItemText(dlg, 1), "Cancel");
    EXPECT_EQ(HXW_IsDlgItemVisible(dlg, 1), c.visible);
    EXPECT_EQ(HXW_IsDlgItemVisible(dlg, 1044), 1);
    EXPECT_EQ(hx::ProgressTable[300].m_nDoneFiles.load(), 0) << "opening resets the finished files";
    HXW_PostMessage(dlg, hx::kCloseMessage, 0, 0);
    ASSERT_TRUE(Eventually([] { return HXW_ListDialogs(nullptr, 0) == 0; }));
    // Read without waiting, so this holds only if the dialog clears its handle before it leaves
    // the list.
    EXPECT_EQ(hx::ProgressTable[300].m_hDlg.load(), nullptr);
    EXPECT_EQ(hx::ProgressTable[300].m_bCancel.load(), 0) << "the library's close is no cancel";
  }
}

TEST_F(ProgressDialog, RefreshShowsBarsPercentagesCountsAndANewCaption) {
  HXWND dlg = OpenDialog(301, 1, "Download File....", "a.dat");
  ASSERT_NE(dlg, nullptr);
  hx::ProgressSlot& s = hx::ProgressTable[301];
  // Percentages are cut, not rounded: 7 of 9 blocks is 77.7 and shows 77%, 5 of 12 files is 41.6
  // and shows 41%.
  s.m_nTotalBlocks = 9;
  s.m_nDoneBlocks = 7;
  s.m_nTotalFiles = 12;
  s.m_nDoneFiles = 5;
  s.SetCaption("Terminal Upgrade FW....");
  s.SetFile("b.dat");
  hx::RefreshProgress(301);
  // The checks below do not wait. They need this item to be written last, or together with the
  // others, when the dialog handles a refresh.
  ASSERT_TRUE(Eventually([&] { return ItemText(dlg, 9012) == "41%"; }));
  EXPECT_EQ(ItemText(dlg, 0), "Terminal Upgrade FW....");
  EXPECT_EQ(ItemText(dlg, 1045), "b.dat");
  EXPECT_EQ(ItemText(dlg, 1046), "Total Files: 012");
  EXPECT_EQ(ItemText(dlg, 1047), "Finish Files: 005");
  EXPECT_EQ(ItemText(dlg, 9011), "77%");
  EXPECT_EQ(HXW_GetDlgItemPos(dlg, 1043), 77);
  EXPECT_EQ(HXW_GetDlgItemPos(dlg, 1044), 41);
  EXPECT_EQ(HXW_GetDlgItemPos(dlg, 1045), -1) << "a label has no position";
}

// Button 1 must leave m_bCancel at 1 for the transfer to find, while button 2 closes the dialog
// and leaves it at 0. OpenDialog clears the flag in each round, so the second case cannot inherit
// the first one's request.
TEST_F(ProgressDialog, CancelSetsTheRequestAndClosesEscOnlyCloses) {
  struct Case {
    int32_t button;
    int32_t cancel;
  } cases[] = {{1, 1}, {2, 0}};
  for (const Case& c : cases) {
    HXWND dlg = OpenDialog(302, 1, "Download File....", "a.dat");
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(HXW_PressButton(dlg, c.button), 0);
    ASSERT_TRUE(Eventually([] { return HXW_ListDialogs(nullptr, 0) == 0; }));
    EXPECT_EQ(hx::ProgressTable[302].m_bCancel.load(), c.cancel) << "button " << c.button;
    EXPECT_EQ(hx::ProgressTable[302].m_hDlg.load(), nullptr);
    EXPECT_EQ(HXW_PressButton(dlg, 1), -1) << "a closed dialog is unknown";
    EXPECT_EQ(ItemText(dlg, 0), "<none>");
  }
}

TEST_F(ProgressDialog, UnknownDialogsAndControlsAndShortBuffers) {
  HXWND dlg = OpenDialog(303, 1, "Download File....", "/a/rather/long/name.dat");
  ASSERT_NE(dlg, nullptr);
  // A real window that is no progress dialog: the exports have to look a handle up among the
  // dialogs, not just see whether the window exists.
  HXWND stranger = HXW_CreateWindow();
  EXPECT_EQ(HXW_GetDlgItemText(stranger, 0, nullptr, 0), -1);
  EXPECT_EQ(HXW_GetDlgItemPos(stranger, 1043), -1);
  EXPECT_EQ(HXW_IsDlgItemVisible(stranger, 1), -1);
  EXPECT_EQ(HXW_PressButton(stranger, 1), -1);
  EXPECT_EQ(HXW_GetDlgItemText(dlg, 4711, nullptr, 0), -1);
  EXPECT_EQ(HXW_IsDlgItemVisible(dlg, 4711), -1);
  // Filled with x, so the terminator has to come from the call: 5 bytes take 4 characters and the
  // zero, while the return value still tells the whole length, 23.
  char small[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(HXW_GetDlgItemText(dlg, 1045, small, sizeof small), 23) << "the full length";
  EXPECT_STREQ(small, "/a/r");
  EXPECT_EQ(HXW_PressButton(dlg, 99), 0) << "an unknown command is posted and ignored";
  // That nothing happens cannot be waited for, so the dialog gets 20 ms to act on the command
  // before the test looks whether it is still open.
  hx::SleepMs(20);
  EXPECT_EQ(HXW_ListDialogs(nullptr, 0), 1);
  HXW_DestroyWindow(stranger);
}

// Each round reuses record 304 without waiting for the previous dialog to end. A dialog that
// finishes late must therefore not clear the handle its successor has already stored, or
// OpenDialog would return null.
TEST_F(ProgressDialog, ThousandsOfDialogsLeaveNoThreadsBehind) {
#if defined(_WIN32)
  constexpr int kDialogs = 300;  // a real dialog takes some 40 ms to come up under wine
#else
  constexpr int kDialogs = 2000;
#endif
  for (int i = 0; i < kDialogs; ++i) {
    HXWND dlg = OpenDialog(304, 1, "Download File....", "a.dat");
    ASSERT_NE(dlg, nullptr) << i;
    HXW_PostMessage(dlg, hx::kCloseMessage, 0, 0);
  }
  EXPECT_TRUE(Eventually([] { return hx::ProgressDialogThreads() == 0; }));
}

TEST_F(ProgressDialog, ADialogWhoseThreadCannotStartIsNeitherListedNorCounted) {
  HXWND shown = OpenDialog(306, 1, "Download File....", "a.dat");
  ASSERT_NE(shown, nullptr);
  hx::testing::FailNextThreadStarts(1);
  EXPECT_EQ(OpenDialog(307, 1, "Download File....", "b.dat"), nullptr);
  // Disarms the failure in case the start did not use it up, so it cannot hit a later dialog.
  hx::testing::FailNextThreadStarts(0);
  HXWND open[4] = {};
  EXPECT_EQ(HXW_ListDialogs(open, 4), 1);
  EXPECT_EQ(open[0], shown);
  EXPECT_EQ(hx::ProgressDialogThreads(), 1);
}

TEST_F(ProgressDialog, CancelProgressActsAsTheCancelButton) {
  HXWND dlg = OpenDialog(305, 1, "Upload Files....", "a.dat");
  ASSERT_NE(dlg, nullptr);
  // The flag is checked right after the call, so it must be set by the call itself; only the
  // closing may happen later on the dialog's thread.
  EXPECT_EQ(HXX_CancelProgress(305), 0);
  EXPECT_EQ(hx::ProgressTable[305].m_bCancel.load(), 1);
  EXPECT_TRUE(Eventually([] { return HXW_ListDialogs(nullptr, 0) == 0; }));
  // 0 and 600 are the ends of the accepted range and need no open dialog; one step beyond either
  // end is refused.
  EXPECT_EQ(HXX_CancelProgress(0), 0);
  EXPECT_EQ(HXX_CancelProgress(600), 0);
  EXPECT_EQ(HXX_CancelProgress(-1), HX_ERR_INVALID_ARG);
  EXPECT_EQ(HXX_CancelProgress(601), HX_ERR_INVALID_ARG);
  // The table outlives this test, so requests left by the two boundary calls are taken back.
  hx::ProgressTable[0].m_bCancel = 0;
  hx::ProgressTable[600].m_bCancel = 0;
}

// The fields start at -1, which none of the expected values is, so a value that was never
// delivered shows up as a failure.
struct Seen {
  std::atomic<int> calls{0};
  std::atomic<int> record{-1}, block{-1}, file{-1}, done{-1}, total{-1}, open{-1};
  std::string caption, label;  // written by the refreshing thread, read after it joined
};

void HXAPI Record(void* ctx, int32_t record, const char* caption, const char* file, int32_t blockPct, int32_t filePct,
                  int32_t doneFiles, int32_t totalFiles, int32_t dialogOpen) {
  auto* s = static_cast<Seen*>(ctx);
  s->record = record;
  s->caption = caption;
  s->label = file;
  s->block = blockPct;
  s->file = filePct;
  s->done = doneFiles;
  s->total = totalFiles;
  s->open = dialogOpen;
  // Counted last: whoever sees the new count also sees the values stored before it.
  ++s->calls;
}

TEST(ProgressCallback, IsCalledOnEveryRefreshWithTheRecordsValues) {
  Seen seen;
  ASSERT_EQ(HXX_SetProgressCallback(&Record, &seen), 0);
  hx::ProgressSlot& s = hx::ProgressTable[310];
  s.m_hDlg = nullptr;
  s.SetCaption("Download File....");
  s.SetFile("x.dat");
  s.m_nTotalBlocks = 4;
  s.m_nDoneBlocks = 1;
  s.m_nTotalFiles = 3;
  s.m_nDoneFiles = 2;
  // Joining the thread makes the plain strings in Seen readable here without a lock, and shows
  // that the callback has run by the time the refresh is over.
  std::thread([] { hx::RefreshProgress(310); }).join();
  EXPECT_EQ(seen.calls.load(), 1);
  EXPECT_EQ(seen.record.load(), 310);
  EXPECT_EQ(seen.caption, "Download File....");
  EXPECT_EQ(seen.label, "x.dat");
  EXPECT_EQ(seen.block.load(), 25);
  EXPECT_EQ(seen.file.load(), 66);
  EXPECT_EQ(seen.done.load(), 2);
  EXPECT_EQ(seen.total.load(), 3);
  EXPECT_EQ(seen.open.load(), 0);
  HXWND w = HXW_CreateWindow();
  // Any window serves here, because the callback's last argument follows from the record's handle
  // being set; no dialog is started.
  s.m_hDlg = w;
  hx::RefreshProgress(310);
  EXPECT_EQ(seen.open.load(), 1);
  s.m_hDlg = nullptr;
  HXW_DestroyWindow(w);
  ASSERT_EQ(HXX_SetProgressCallback(nullptr, nullptr), 0);
  hx::RefreshProgress(310);
  // Two of the three refreshes count: the one on the thread and the one with a window set. The
  // third came after removal.
  EXPECT_EQ(seen.calls.load(), 2) << "no calls after removal";
}

std::atomic<bool> g_inside{false};
void HXAPI Slow(void*, int32_t, const char*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t) {
  g_inside = true;
  hx::SleepMs(100);
  g_inside = false;
}

// The callback's context may be freed once removal returns, so removal has to block until a
// running call is over. Slow stays inside for 100 ms; the test removes it only after seeing
// g_inside set, and a removal that did not wait would find the flag still true.
TEST(ProgressCallback, RemovalWaitsForACallStillRunning) {
  ASSERT_EQ(HXX_SetProgressCallback(&Slow, nullptr), 0);
  std::thread t([] { hx::RefreshProgress(311); });
  ASSERT_TRUE(Eventually([] { return g_inside.load(); }));
  HXX_SetProgressCallback(nullptr, nullptr);
  EXPECT_FALSE(g_inside.load()) << "removal returned while the old callback still ran";
  t.join();
}

// The writer uses texts made of one repeated letter, so a character that differs from the first
// means two writes were mixed. An empty text, as before the first write, counts as whole.
void HXAPI CheckWhole(void* ctx, int32_t, const char* caption, const char* file, int32_t, int32_t, int32_t, int32_t,
                      int32_t) {
  const std::string c = caption, f = file;
  if (c.find_first_not_of(c.empty() ? 'A' : c[0]) != std::string::npos ||
      f.find_first_not_of(f.empty() ? 'A' : f[0]) != std::string::npos)
    ++*static_cast<std::atomic<int>*>(ctx);
}

TEST(ProgressCallback, TextsAreNeverSeenHalfWritten) {
  std::atomic<int> torn{0};
  ASSERT_EQ(HXX_SetProgressCallback(&CheckWhole, &torn), 0);
  hx::ProgressSlot& s = hx::ProgressTable[312];
  s.m_hDlg = nullptr;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // Letter and length both change from one write to the next, for example 200 times B and then
      // 201 times A, so mixed contents as well as a wrong length can show.
      s.SetCaption(std::string(200 + i % 50, i % 2 ? 'A' : 'B'));
      s.SetFile(std::string(300 + i % 70, i % 2 ? 'C' : 'D'));
    }
  });
  std::thread refresher([&] {
    for (int i = 0; i < 3000; ++i) hx::RefreshProgress(312);
  });
  // A second way of reading the same texts, run beside the refreshes, whose texts reach CheckWhole
  // through the callback.
  for (int i = 0; i < 3000; ++i) {
    const hx::ProgressView v = hx::ViewProgress(312);
    if (v.caption.find_first_not_of(v.caption.empty() ? 'A' : v.caption[0]) != std::string::npos) ++torn;
  }
  refresher.join();
  // Set only after both readers are done, so that they compete with the writer for all of their
  // rounds.
  stop = true;
  writer.join();
  // Must come before torn goes out of scope, since the callback holds its address.
  HXX_SetProgressCallback(nullptr, nullptr);
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
