// Ready sets: a waiter learns the key of a member that was set or whose
// descriptor became readable; a descriptor is reported once per arming and
// not while muted; a removed member is never reported.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/ready_set.h"
#include "platform/thread.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// The key that Wait answers within a while, or 0 after a Wake sent to end the wait.
uintptr_t NextReport(hx::ReadySet& set, int32_t withinMs = 200) {
  std::atomic<uintptr_t> key{0};
  auto t = hx::Thread::Start([&] { key = set.Wait(); });
  EXPECT_NE(t, nullptr);
  for (int32_t waited = 0; waited < withinMs && key.load() == 0; waited += 5) hx::SleepMs(5);
  if (key.load() == 0) set.Wake();
  t->Join();
  return key.load();
}

TEST(ReadySet, SetsAreReportedOnceEachAndRemovedMembersNever) {
  hx::ReadySet set;
  ASSERT_TRUE(set.Ok());
  hx::Event a, b(true);
  set.Add(a, 1);
  set.Add(b, 2);
  EXPECT_EQ(NextReport(set), 2u) << "set before it was added";
  EXPECT_EQ(NextReport(set), 0u) << "a set event is not reported again without a Set";
  a.Set();
  a.Set();
  EXPECT_EQ(NextReport(set), 1u);
  EXPECT_EQ(NextReport(set), 0u) << "two Sets before the report are one report";
  b.Set();
  set.Remove(b);
  EXPECT_EQ(NextReport(set), 0u) << "a report waiting for a removed member goes with it";
  set.Remove(a);
  a.Set();
  EXPECT_EQ(NextReport(set), 0u);
}

#if defined(_WIN32)
// Without descriptors a member's Set()s are what a thread that reads the
// member itself mutes.
TEST(ReadySet, AMutedMembersSetsAreReportedAtItsRearmingIfSetThen) {
  hx::ReadySet set;
  ASSERT_TRUE(set.Ok());
  hx::Event e;
  set.Add(e, 7);
  set.Mute(e);
  e.Set();
  EXPECT_EQ(NextReport(set), 0u) << "muted";
  set.Rearm(e);
  EXPECT_EQ(NextReport(set), 7u) << "set at its rearming";
  set.Mute(e);
  e.Set();
  e.Reset();
  set.Rearm(e);
  EXPECT_EQ(NextReport(set), 0u) << "reset again before its rearming";
  set.Rearm(e);
  e.Set();
  EXPECT_EQ(NextReport(set), 7u) << "rearmed";
  set.Remove(e);
}
#else
TEST(ReadySet, ADescriptorIsReportedOncePerArmingAndNotWhileMuted) {
  int fd[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
  hx::ReadySet set;
  hx::Event e;
  e.BindDescriptor(fd[0], false);
  set.Add(e, 7);
  ASSERT_EQ(::write(fd[1], "x", 1), 1);
  EXPECT_EQ(NextReport(set), 7u);
  EXPECT_EQ(NextReport(set), 0u) << "still readable, but not rearmed";
  set.Rearm(e);
  EXPECT_EQ(NextReport(set), 7u) << "rearmed while readable";
  set.Mute(e);
  set.Rearm(e);
  set.Mute(e);
  EXPECT_EQ(NextReport(set), 0u) << "muted";
  char c = 0;
  ASSERT_EQ(::read(fd[0], &c, 1), 1);
  set.Rearm(e);
  EXPECT_EQ(NextReport(set), 0u) << "nothing to read";
  e.BindDescriptor(-1, false);
  e.BindDescriptor(fd[0], false);
  ASSERT_EQ(::write(fd[1], "y", 1), 1);
  EXPECT_EQ(NextReport(set), 7u) << "a new binding is watched too";
  set.Remove(e);
  e.BindDescriptor(-1, false);
  ::close(fd[0]);
  ::close(fd[1]);
}
#endif

}  // namespace
