// Events, waits on several events, threads and message windows.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/msgwindow.h"
#include "platform/thread.h"

namespace {

// One Set carries two waits in a row, so a wait must not use up the state; it lasts until Reset.
TEST(Event, ManualResetStaysSetUntilReset) {
  hx::Event e;
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(10)) << "a manual-reset event lets every wait pass";
  e.Reset();
  EXPECT_FALSE(e.Wait(20));
}

TEST(Event, WaitAnyTellsWhichWokeAndTimesOut) {
  hx::Event a, b, c;
  hx::Event* all[] = {&a, &b, &c};
  EXPECT_EQ(hx::WaitAny(all, 3, 20), hx::kWaitTimeout);
  auto t = hx::Thread::Start([&] {
    hx::SleepMs(30);
    c.Set();
  });
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(hx::WaitAny(all, 3, 5000), 2);
  t->Join();
  // The thread's Set of c still stands, since no wait clears it. Indexes 1 and 2 are now both set,
  // and the answer 1 shows the order of choice.
  b.Set();
  EXPECT_EQ(hx::WaitAny(all, 3, 0), 1) << "the lowest set index wins";
  // A null entry is passed over but the wait still runs to its limit, as a was never set.
  hx::Event* withNull[] = {nullptr, &a};
  EXPECT_EQ(hx::WaitAny(withNull, 2, 10), hx::kWaitTimeout);
}

TEST(Event, WaitAnyWithoutLimitWakesOnSet) {
  hx::Event stop, data;
  hx::Event* both[] = {&stop, &data};
  std::atomic<int32_t> woke{-2};
  auto t = hx::Thread::Start([&] { woke = hx::WaitAny(both, 2, hx::kInfinite); });
  hx::SleepMs(20);
  stop.Set();
  t->Join();
  EXPECT_EQ(woke.load(), 0);
}

// What a look at the event says and what a wait in the system finds agree,
// however Sets and Resets from two threads crossed.
TEST(Event, ALookAndAWaitAgreeAfterRacingSetsAndResets) {
  for (int round = 0; round < 50; ++round) {
    hx::Event e;
    std::atomic<bool> go{false};
    // The setter spins until go, so that its 200 Sets overlap the 200 Resets below instead of
    // finishing first.
    auto setter = hx::Thread::Start([&] {
      while (!go.load()) {
      }
      for (int i = 0; i < 200; ++i) e.Set();
    });
    ASSERT_NE(setter, nullptr);
    go = true;
    for (int i = 0; i < 200; ++i) e.Reset();
    setter->Join();
    hx::Event* one[] = {&e};
    // After the Join no Set is under way, but whether a Set or a Reset came last differs by round.
    // So the test compares the look with the wait and expects no fixed state.
    const bool looked = e.IsSet();
    EXPECT_EQ(hx::WaitAny(one, 1, 5) == 0, looked) << "round " << round;
    // A wake-up left over from the race would let this wait pass although the event is reset.
    e.Reset();
    EXPECT_FALSE(e.Wait(5)) << "round " << round;
  }
}

// A Set that crosses a thread going to sleep on the event wakes it.
TEST(Event, ASetCrossingAThreadGoingToSleepWakesIt) {
  for (int round = 0; round < 200; ++round) {
    hx::Event e, other;
    std::atomic<bool> started{false};
    std::atomic<int32_t> woke{-2};
    auto waiter = hx::Thread::Start([&] {
      hx::Event* both[] = {&other, &e};
      started = true;
      woke = hx::WaitAny(both, 2, 5000);
    });
    ASSERT_NE(waiter, nullptr);
    while (!started.load()) {
    }
    // A little later each round, so that some Sets come before the sleep and some in it.
    for (std::atomic<int> spin{0}; spin.load() < round * 50; spin.fetch_add(1)) {
    }
    // If this Set were lost, the waiter would time out after 5000 ms and the round would fail
    // rather than hang.
    e.Set();
    waiter->Join();
    ASSERT_EQ(woke.load(), 1) << "round " << round;
  }
}

TEST(Thread, StartFailureHookAndJoin) {
  // The hook covers one start only: the next line uses it up, and the start after that must
  // succeed.
  hx::testing::FailNextThreadStarts(1);
  EXPECT_EQ(hx::Thread::Start([] {}), nullptr);
  std::atomic<bool> ran{false};
  auto t = hx::Thread::Start([&] { ran = true; });
  ASSERT_NE(t, nullptr);
  t->Join();
  EXPECT_TRUE(ran);
}

TEST(Clock, MonotonicAdvancesAcrossASleep) {
  const int64_t t0 = hx::MonotonicMs();
  hx::SleepMs(15);
  // One millisecond of slack, as both readings are whole milliseconds.
  EXPECT_GE(hx::MonotonicMs() - t0, 14);
  const hx::LocalTime lt = hx::GetLocalTime();
  EXPECT_GE(lt.year, 2000);
  EXPECT_TRUE(lt.month >= 1 && lt.month <= 12);
  // 60 is allowed for a leap second.
  EXPECT_TRUE(lt.second >= 0 && lt.second <= 60);
}

TEST(MsgWindow, MessagesArriveInOrderAndDeadWindowsRefuse) {
  HXWND w = HXW_CreateWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(HXW_PostMessage(w, 0x8001, 0x9001, 3), 0);
  EXPECT_EQ(HXW_PostMessage(w, 0x8001, 0x9002, 4), 0);
  uint32_t msg;
  uintptr_t wp;
  intptr_t lp;
  ASSERT_EQ(HXW_GetMessage(w, 100, &msg, &wp, &lp), 1);
  EXPECT_EQ(wp, 0x9001u);
  EXPECT_EQ(lp, 3);
  ASSERT_EQ(HXW_GetMessage(w, 100, &msg, &wp, &lp), 1);
  EXPECT_EQ(wp, 0x9002u);
  // An empty queue gives 0 once the wait ends, while a destroyed window gives -1 below.
  EXPECT_EQ(HXW_GetMessage(w, 10, &msg, &wp, &lp), 0);
  EXPECT_EQ(HXW_DestroyWindow(w), 0);
  EXPECT_EQ(HXW_PostMessage(w, 1, 0, 0), -1);
  EXPECT_EQ(HXW_GetMessage(w, 0, &msg, &wp, &lp), -1);
  EXPECT_EQ(HXW_DestroyWindow(w), -1);
}

}  // namespace
