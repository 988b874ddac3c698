// Events bound to a readable descriptor: readiness counts as set, waits sleep
// in the system on the descriptor, and the lowest set index still wins.
#if !defined(_WIN32)
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace {

struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~SocketPair() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  void Write() { ASSERT_EQ(::write(fd[1], "x", 1), 1); }
  void Drain() {
    char c;
    ASSERT_EQ(::read(fd[0], &c, 1), 1);
  }
};

TEST(BoundEvent, ReadinessCountsAsSetUntilTheBytesAreRead) {
  SocketPair s;
  hx::Event e;
  e.BindDescriptor(s.fd[0], false);
  EXPECT_FALSE(e.Wait(0));
  EXPECT_FALSE(e.Wait(20));
  s.Write();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.IsSet());
  s.Drain();
  EXPECT_FALSE(e.Wait(20));
  e.BindDescriptor(-1, false);
  s.Write();
  EXPECT_FALSE(e.Wait(20)) << "unbound, the descriptor no longer counts";
}

TEST(BoundEvent, WaitAnyGivesTheLowestIndexOfFlagsAndDescriptors) {
  SocketPair s;
  hx::Event flag, bound;
  bound.BindDescriptor(s.fd[0], false);
  struct Case {
    bool setFlag, readable, boundFirst;
    int32_t want;
  } cases[] = {
      {false, false, false, hx::kWaitTimeout},
      {false, true, false, 1},
      {true, false, false, 0},
      {true, true, false, 0},
      {true, true, true, 0},   // the bound event is index 0 and ready
      {true, false, true, 1},  // only the flag of index 1
      {false, true, true, 0},
  };
  for (const Case& c : cases) {
    flag.Reset();
    if (c.setFlag) flag.Set();
    if (c.readable) s.Write();
    hx::Event* order[] = {c.boundFirst ? &bound : &flag, c.boundFirst ? &flag : &bound};
    EXPECT_EQ(hx::WaitAny(order, 2, 0), c.want)
        << "flag " << c.setFlag << " readable " << c.readable << " bound first " << c.boundFirst;
    EXPECT_EQ(hx::WaitAny(order, 2, 10), c.want);
    if (c.readable) s.Drain();
  }
}

TEST(BoundEvent, SetAndBytesWakeASleepingWait) {
  for (bool wakeable : {true, false}) {
    SocketPair s;
    hx::Event stop, bound;
    bound.BindDescriptor(s.fd[0], wakeable);
    hx::Event* both[] = {&stop, &bound};
    for (int round = 0; round < 3; ++round) {
      std::atomic<int32_t> woke{-2};
      auto t = hx::Thread::Start([&] { woke = hx::WaitAny(both, 2, hx::kInfinite); });
      ASSERT_NE(t, nullptr);
      hx::SleepMs(20);
      EXPECT_EQ(woke.load(), -2) << "nothing was set yet";
      // Round 0: bytes; round 1: the bound event's own Set (with a wake descriptor at
      // once, without one within a slice); round 2: another event's Set.
      if (round == 0) s.Write();
      if (round == 1) bound.Set();
      if (round == 2) stop.Set();
      t->Join();
      EXPECT_EQ(woke.load(), round == 2 ? 0 : 1) << "wakeable " << wakeable << " round " << round;
      if (round == 0) s.Drain();
      bound.Reset();
      stop.Reset();
    }
  }
}

}  // namespace
#endif
