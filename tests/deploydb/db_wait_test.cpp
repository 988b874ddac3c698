// Waiting for the one database connection: a waiter gets it as soon as it is
// closed, waiters get it in the order they came, and a holder that opens
// again right away cannot keep it from them.
#include <chrono>
#include <mutex>
#include <thread>

#include "db_fixture.h"
#include "hexlane/hexlane.h"

namespace {

using hx::theApp;

using hxtest::DbTest;
using Clock = std::chrono::steady_clock;

class DbWaitTest : public DbTest {
 protected:
  CDeployDatabase& Db() { return theApp().Database(); }
  void WaitForWaiters(size_t n) {
    while (Db().Waiting() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST_F(DbWaitTest, AWaiterGetsTheConnectionAsSoonAsItIsClosed) {
  // One long pause: a waiter that only looked again after it would be 2 s late.
  CDeployDatabase::s_nWaitMs = 2000;
  CDeployDatabase::s_nWaitTries = 1;
  ASSERT_EQ(Db().Open(), 0);
  std::atomic<int32_t> rc{-1};
  Clock::time_point got;
  std::thread waiter([&] {
    rc = Db().Open();
    got = Clock::now();
    if (rc == 0) Db().Close();
  });
  WaitForWaiters(1);
  const auto closed = Clock::now();
  Db().Close();
  waiter.join();
  EXPECT_EQ(rc, 0);
  EXPECT_LT(got - closed, std::chrono::milliseconds(1000));
}

TEST_F(DbWaitTest, WaitersGetTheConnectionInArrivalOrderBeforeTheHolderAgain) {
  CDeployDatabase::s_nWaitMs = 10;
  CDeployDatabase::s_nWaitTries = 100;  // one second in all
  std::mutex orderLock;
  std::vector<std::string> order;
  auto take = [&](const std::string& who) {
    const int32_t rc = Db().Open();
    if (rc != 0) return rc;
    {
      std::lock_guard<std::mutex> lock(orderLock);
      order.push_back(who);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Db().Close();
    return rc;
  };
  ASSERT_EQ(Db().Open(), 0);
  std::atomic<int32_t> rc1{-1}, rc2{-1}, rc3{-1};
  std::thread w1([&] { rc1 = take("w1"); });
  WaitForWaiters(1);
  std::thread w2([&] { rc2 = take("w2"); });
  WaitForWaiters(2);
  std::thread w3([&] { rc3 = take("w3"); });
  WaitForWaiters(3);
  // The holder closes and at once wants the connection back.
  Db().Close();
  EXPECT_EQ(take("holder"), 0);
  w1.join();
  w2.join();
  w3.join();
  EXPECT_EQ(rc1, 0);
  EXPECT_EQ(rc2, 0);
  EXPECT_EQ(rc3, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"w1", "w2", "w3", "holder"}));
}

TEST_F(DbWaitTest, AHolderThatKeepsReopeningCannotStarveAWaiter) {
  CDeployDatabase::s_nWaitMs = 10;
  CDeployDatabase::s_nWaitTries = 100;  // one second in all
  std::atomic<bool> stop{false};
  std::atomic<int> holderFailures{0};
  ASSERT_EQ(Db().Open(), 0);
  std::thread holder([&] {
    // Holds the connection almost all the time, until the waiter is through
    // or for far longer than the wait.
    const auto end = Clock::now() + std::chrono::milliseconds(3000);
    while (Clock::now() < end && !stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      Db().Close();
      if (Db().Open() != 0) {
        ++holderFailures;
        return;
      }
    }
    Db().Close();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int32_t rc = Db().Open();
  if (rc == 0) Db().Close();
  stop = true;
  holder.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(holderFailures, 0);
}

TEST_F(DbWaitTest, EightThreadsThroughTheTableExportsAllSucceedWithinTheWait) {
  // The wait as the library has it: 20 pauses of 200 ms.
  CDeployDatabase::s_nWaitMs = 200;
  CDeployDatabase::s_nWaitTries = 20;
  ASSERT_EQ(HX_DBSetPackageList("dep", "p.pkg", 0, "", 0, "", 0, "", 0, "", 0, nullptr, nullptr), 0);
  constexpr int kThreads = 8;
  constexpr int kCalls = 24;
  std::vector<std::thread> threads;
  std::vector<int32_t> results(kThreads * kCalls, -1);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Appended, not added to a literal: GCC 12 warns falsely (-Wrestrict) on that in -O3.
        std::string key(1, 't');
        key.append(std::to_string(t)).append("-").append(std::to_string(i));
        int32_t& rc = results[t * kCalls + i];
        switch (i % 3) {
          case 0:
            rc = HX_DBSetFilesList(key.c_str(), "/s", "A:\\d", 0, 0, 0, nullptr, nullptr);
            break;
          case 1:
            rc = HX_DBSetDeployList(key.c_str(), "n", "p.pkg", "site", "dev", "", 0, "", 0, 0, nullptr, nullptr);
            break;
          default:
            rc = HX_DBSetDeployAbort(key.c_str(), "n", "site", 0, nullptr, nullptr);
            break;
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(results, std::vector<int32_t>(results.size(), HX_OK));
  EXPECT_EQ(Db().m_bOpen, 0);
  EXPECT_EQ(Db().Waiting(), 0u);
}

}  // namespace
