// Handing out progress records and their refresh.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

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

// Refresh messages waiting in the window's queue, taken out.
// The refreshes posted to w so far. A Windows message window takes what is
// posted to it on its own thread, so the count waits until nothing more has
// come for a while.
int32_t Posted(HXWND w) {
  uint32_t msg = 0;
  uintptr_t wp = 0;
  intptr_t lp = 0;
  int32_t n = 0;
  while (hx::GetMsg(w, 100, &msg, &wp, &lp) == 1) n += msg == hx::kProgressRefreshMessage;
  return n;
}

TEST(ProgressTable, ADialogIsSentARefreshOnlyWhenWhatItShowsChanges) {
  HXWND w = hx::CreateMsgWindow();
  hx::g_nProgressNext = 80;
  const int32_t r = hx::AllocProgressSlot();
  hx::ProgressSlot& s = hx::ProgressTable[r];
  s.m_nTotalFiles = 1;
  s.m_nTotalBlocks = 20000;
  s.SetCaption("Download File....");
  s.m_hDlg = w;

  for (int i = 0; i < 50; ++i) hx::RefreshProgress(r);
  EXPECT_EQ(Posted(w), 1) << "the same figures again are nothing new";

  // A block at a time, as a transfer refreshes: the first bar moves 100 times
  // in 20000 refreshes, the last to the final state.
  for (uint32_t k = 1; k <= 20000; ++k) {
    s.m_nDoneBlocks = k;
    hx::RefreshProgress(r);
  }
  EXPECT_EQ(Posted(w), 100);
  EXPECT_EQ(s.m_posted.blockPercent, 100);

  // Anything but the first bar is sent at once.
  s.SetCaption("Terminal Upgrade FW....");
  hx::RefreshProgress(r);
  EXPECT_EQ(Posted(w), 1) << "a new caption";
  ++s.m_nDoneFiles;
  hx::RefreshProgress(r);
  EXPECT_EQ(Posted(w), 1) << "a file done";

  // A new dialog of the record is sent the record whatever the last one saw.
  HXWND w2 = hx::CreateMsgWindow();
  s.m_hDlg = w2;
  hx::RefreshProgress(r);
  EXPECT_EQ(Posted(w2), 1);
  s.m_hDlg = nullptr;
  hx::DestroyMsgWindow(w);
  hx::DestroyMsgWindow(w2);
}

}  // namespace
