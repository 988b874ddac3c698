// The registry both dialog hosts keep their dialogs in, with dialogs of the
// test's own.
#include "transfer/dialog_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace {

using Registry = hx::CDialogRegistry;

// Handles are small numbers cast to the handle type and are only compared. The open and ended
// flags are separate, so a test can show a dialog that is closed but whose thread has not ended.
struct FakeDialog final : hx::IHostedDialog {
  FakeDialog(Registry& r, uintptr_t id, bool open) : registry(r), handle(reinterpret_cast<HXWND>(id)), open(open) {}
  HXWND Handle() const override { return handle; }
  bool IsOpen() const override { return open; }
  bool HasEnded() const override { return ended; }
  void Finish() override {
    ++finished;
    // Another caller of the registry must not wait while a dialog is finished.
    probe = std::async(std::launch::async, [this] { return registry.List(nullptr, 0); });
    // If Finish were called under the registry's lock, List would be stuck and this wait would run
    // out after five seconds. The future is a member because the destructor of a local one would
    // wait for List and hang for good.
    probeAnswered = probe.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  }

  Registry& registry;
  HXWND handle;
  std::atomic<bool> open;
  std::atomic<bool> ended{false};
  int finished = 0;
  std::future<int32_t> probe;
  bool probeAnswered = false;
};

TEST(DialogRegistry, ListsAndFindsOnlyOpenDialogsOldestFirst) {
  Registry r;
  std::vector<std::shared_ptr<FakeDialog>> d;
  // Dialog 2 starts closed, so the list counts 1, 3 and 4 but writes only 1 and 3 into the two
  // places.
  for (uintptr_t id : {1, 2, 3, 4}) {
    d.push_back(std::make_shared<FakeDialog>(r, id, id != 2));
    ASSERT_TRUE(r.Add(d.back()));
  }
  HXWND listed[2] = {};
  EXPECT_EQ(r.List(listed, 2), 3) << "the count goes beyond the capacity";
  EXPECT_EQ(listed[0], d[0]->handle);
  EXPECT_EQ(listed[1], d[2]->handle);
  EXPECT_EQ(r.FindOpen(d[3]->handle), d[3]);
  EXPECT_EQ(r.FindOpen(d[1]->handle), nullptr) << "not open";
  EXPECT_EQ(r.FindOpen(nullptr), nullptr);
  d[0]->open = false;  // ended by its procedure, its thread not yet through
  EXPECT_EQ(r.List(listed, 2), 2);
  EXPECT_EQ(listed[0], d[2]->handle);
  r.Remove(d[2].get());
  EXPECT_EQ(r.List(nullptr, 0), 1);
  EXPECT_EQ(d[2]->finished, 0) << "a dialog that never started is not finished";
}

TEST(DialogRegistry, EndedDialogsLeaveAndAreFinishedOnceWithoutTheLock) {
  Registry r;
  auto a = std::make_shared<FakeDialog>(r, 1, true);
  auto b = std::make_shared<FakeDialog>(r, 2, true);
  ASSERT_TRUE(r.Add(a));
  ASSERT_TRUE(r.Add(b));
  EXPECT_EQ(r.Reclaim(), 2);
  a->ended = true;
  EXPECT_EQ(r.Reclaim(), 1);
  // The second pass finds nothing new to end, and must not finish the first dialog again.
  EXPECT_EQ(r.Reclaim(), 1);
  EXPECT_EQ(a->finished, 1);
  EXPECT_TRUE(a->probeAnswered);
  EXPECT_EQ(a->probe.get(), 1) << "the probe saw the registry without the ended dialog";
  EXPECT_EQ(b->finished, 0);
  EXPECT_EQ(r.FindOpen(a->handle), nullptr);
}

}  // namespace
