// Handing out progress records and their refresh.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/msgwindow.h"
#include "transfer/progress_table.h"

namespace {

TEST(ProgressTable, RecordsAreHandedOutOneToSixHundredThenZero) {
  hx::g_nProgressNext = 0;
  EXPECT_EQ(hx::AllocProgressSlot(), 1);
  for (int i = 2; i <= 600; ++i) ASSERT_EQ(hx::AllocProgressSlot(), i);
  EXPECT_EQ(hx::AllocProgressSlot(), 0);
  EXPECT_EQ(hx::AllocProgressSlot(), 1);
}

TEST(ProgressTable, AllocationClearsTheRecordButKeepsOldTexts) {
  hx::g_nProgressNext = 9;
  hx::ProgressSlot& s = hx::ProgressTable[10];
  s.m_nTotalBlocks = 9;
  s.m_nDoneBlocks = 7;
  s.m_bCancel = 1;
  s.SetCaption("Download File....");
  hx::RefreshProgress(10);
  ASSERT_EQ(hx::AllocProgressSlot(), 10);
  EXPECT_EQ(s.m_nTotalBlocks.load(), 0u);
  EXPECT_EQ(s.m_bCancel.load(), 0);
  EXPECT_TRUE(s.m_strCaption.empty());
  EXPECT_STREQ(s.m_szBlockPercent, "77%") << "texts stay until the next refresh";
}

TEST(ProgressTable, ConcurrentAllocationsGetDistinctRecords) {
  hx::g_nProgressNext = 0;
  std::vector<std::thread> threads;
  std::vector<int32_t> got(8 * 50);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) got[t * 50 + i] = hx::AllocProgressSlot();
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::set<int32_t>(got.begin(), got.end()).size(), got.size());
}

struct RefreshCase {
  uint32_t totalBlocks, doneBlocks;
  int32_t totalFiles, doneFiles;
  const char *blockPct, *filePct, *totalText, *doneText;
};

TEST(ProgressTable, RefreshComputesPercentagesAndTexts) {
  const RefreshCase cases[] = {
      {0, 5, 0, 0, "0%", "0%", "Total Files: 000", "Finish Files: 000"},
      {9, 7, 12, 5, "77%", "41%", "Total Files: 012", "Finish Files: 005"},
      {4, 4, 1, 1, "100%", "100%", "Total Files: 001", "Finish Files: 001"},
      {3000000000u, 2999999999u, 99999, 1, "99%", "0%", "Total Files: 99999", "Finish Files: 001"},
  };
  hx::ProgressSlot& s = hx::ProgressTable[42];
  for (const auto& c : cases) {
    s.m_nTotalBlocks = c.totalBlocks;
    s.m_nDoneBlocks = c.doneBlocks;
    s.m_nTotalFiles = c.totalFiles;
    s.m_nDoneFiles = c.doneFiles;
    hx::RefreshProgress(42);
    EXPECT_STREQ(s.m_szBlockPercent, c.blockPct);
    EXPECT_STREQ(s.m_szFilePercent, c.filePct);
    EXPECT_STREQ(s.m_szTotalFiles, c.totalText);
    EXPECT_STREQ(s.m_szDoneFiles, c.doneText);
  }
}

TEST(ProgressTable, RefreshPostsOnlyToAnOpenDialog) {
  HXWND w = hx::CreateMsgWindow();
  hx::ProgressSlot& s = hx::ProgressTable[77];
  s.m_hDlg = nullptr;
  hx::RefreshProgress(77);
  uint32_t msg = 0;
  uintptr_t wp = 0;
  intptr_t lp = -1;
  EXPECT_EQ(hx::GetMsg(w, 0, &msg, &wp, &lp), 0) << "nothing posted without a dialog";
  s.m_hDlg = w;
  hx::RefreshProgress(77);
  ASSERT_EQ(hx::GetMsg(w, 1000, &msg, &wp, &lp), 1);
  EXPECT_EQ(msg, 0x8208u);
  EXPECT_EQ(wp, 77u);
  EXPECT_EQ(lp, 0);
  s.m_hDlg = nullptr;
  hx::DestroyMsgWindow(w);
}

// As a dialog answers them: each refresh waiting in w is taken for record r.
// The number of refreshes, and the last view taken. A Windows message window
// takes what is posted to it on its own thread, so this waits until nothing
// more has come for quietMs.
int32_t Take(HXWND w, int32_t r, hx::ProgressView* last = nullptr, int32_t quietMs = 100) {
  uint32_t msg = 0;
  uintptr_t wp = 0;
  intptr_t lp = 0;
  int32_t n = 0;
  while (hx::GetMsg(w, quietMs, &msg, &wp, &lp) == 1) {
    if (msg != hx::kProgressRefreshMessage) continue;
    ++n;
    const hx::ProgressView v = hx::TakeProgressRefresh(r, w);
    if (last) *last = v;
  }
  return n;
}

// The dialog's waits pass on the manual clock.
class ProgressRefreshes : public ::testing::Test {
 protected:
  void SetUp() override { hx::testing::UseManualClock(true); }
  void TearDown() override { hx::testing::UseManualClock(false); }
};

TEST_F(ProgressRefreshes, ADialogIsSentARefreshOnlyWhenWhatItShowsChanges) {
  HXWND w = hx::CreateMsgWindow();
  hx::g_nProgressNext = 80;
  const int32_t r = hx::AllocProgressSlot();
  hx::ProgressSlot& s = hx::ProgressTable[r];
  s.m_nTotalFiles = 1;
  s.m_nTotalBlocks = 20000;
  s.SetCaption("Download File....");
  s.m_hDlg = w;

  for (int i = 0; i < 50; ++i) hx::RefreshProgress(r);
  EXPECT_EQ(Take(w, r), 1) << "the same figures again are nothing new";
  for (int i = 0; i < 50; ++i) hx::RefreshProgress(r);
  EXPECT_EQ(Take(w, r), 0) << "nothing new since the dialog drew";

  // A block at a time, as a transfer refreshes, the dialog answering as it
  // goes: the first bar moves 100 times in 20000 refreshes, the last to the
  // final state.
  int32_t posted = 0;
  hx::ProgressView v;
  for (uint32_t k = 1; k <= 20000; ++k) {
    s.m_nDoneBlocks = k;
    hx::RefreshProgress(r);
    if (k % 50 == 0) posted += Take(w, r, &v, 0);  // what has reached the window by now
  }
  posted += Take(w, r, &v);
  EXPECT_GE(posted, 1);
  EXPECT_LE(posted, 100);
  EXPECT_EQ(v.blockPercent, 100);
  EXPECT_EQ(v.blockPercentText, "100%");

  // Anything but the first bar is sent too.
  s.SetCaption("Terminal Upgrade FW....");
  hx::RefreshProgress(r);
  EXPECT_EQ(Take(w, r, &v), 1) << "a new caption";
  EXPECT_EQ(v.caption, "Terminal Upgrade FW....");
  ++s.m_nDoneFiles;
  hx::RefreshProgress(r);
  EXPECT_EQ(Take(w, r, &v), 1) << "a file done";
  EXPECT_EQ(v.doneFilesText, "Finish Files: 001");

  // A new dialog of the record is sent the record whatever the last one saw.
  HXWND w2 = hx::CreateMsgWindow();
  s.m_hDlg = w2;
  hx::RefreshProgress(r);
  EXPECT_EQ(Take(w2, r), 1);
  s.m_hDlg = nullptr;
  hx::DestroyMsgWindow(w);
  hx::DestroyMsgWindow(w2);
}

// A transfer refreshing faster than the dialog draws: one refresh waits in
// the queue at a time, it draws what the record holds when taken (the
// changes made while it waited included, so a transfer that then pauses is
// shown where it stopped), and the dialog draws at most once per interval.
TEST_F(ProgressRefreshes, AWaitingRefreshCarriesLaterChangesAndDrawsArePaced) {
  HXWND w = hx::CreateMsgWindow();
  hx::g_nProgressNext = 90;
  const int32_t r = hx::AllocProgressSlot();
  hx::ProgressSlot& s = hx::ProgressTable[r];
  s.m_nTotalFiles = 1;
  s.m_nTotalBlocks = 100;
  s.m_hDlg = w;

  std::vector<int64_t> drawnAt;
  hx::ProgressView v;
  for (uint32_t k = 1; k <= 100; ++k) {
    s.m_nDoneBlocks = k;
    hx::RefreshProgress(r);  // a new percent each time
    if (k % 10 == 3) {
      // The dialog comes round: one refresh waits, whatever happened since.
      ASSERT_EQ(Take(w, r, &v), 1) << k;
      EXPECT_EQ(v.blockPercent, static_cast<int32_t>(k));
      drawnAt.push_back(hx::MonotonicMs());
    }
  }
  // The transfer ends with the refresh posted at 94% still waiting: it draws the end.
  ASSERT_EQ(Take(w, r, &v), 1);
  EXPECT_EQ(v.blockPercentText, "100%");
  for (size_t i = 1; i < drawnAt.size(); ++i) EXPECT_GE(drawnAt[i] - drawnAt[i - 1], hx::kProgressDrawMs) << i;

  // A draw long after the last one does not wait.
  hx::testing::AdvanceManualClock(1000);
  s.m_nDoneBlocks = 50;
  hx::RefreshProgress(r);
  const int64_t before = hx::MonotonicMs();
  ASSERT_EQ(Take(w, r, &v), 1);
  EXPECT_EQ(hx::MonotonicMs(), before);
  EXPECT_EQ(v.blockPercent, 50);
  s.m_hDlg = nullptr;
  hx::DestroyMsgWindow(w);
}

}  // namespace
