// The port list's index: every lookup and removal agrees with a walk of the
// list in order, also when a handle occurs twice.
#include <gtest/gtest.h>

#include "api/port_list.h"
#include "api/terminal_port.h"

namespace {

using hx::CPortList;
using hx::CTerminalPort;

// Exercises the port list through its public calls only, on ports built directly with a chosen
// handle and never opened. One test follows a small list with a repeated handle step by step; the
// other removes every third of many ports and looks up all of them. Handles reads the list in
// order, which shows that lookup and iteration agree.
std::shared_ptr<CTerminalPort> NewPort(int32_t link) { return std::make_shared<CTerminalPort>(HX_PORT_USB, link); }

std::vector<int32_t> Handles(const CPortList& list) {
  std::vector<int32_t> h;
  for (const auto& p : list) h.push_back(p->Handle());
  return h;
}

TEST(PortList, FindAndRemoveFollowListOrderWithTheIndex) {
  CPortList list;
  // b and b2 are different objects with the same handle 2, so comparing pointers shows which of
  // the two a lookup returned.
  auto a = NewPort(1), b = NewPort(2), c = NewPort(3), b2 = NewPort(2);
  for (const auto& p : {a, b, c, b2}) list.push_back(p);
  EXPECT_EQ(list.Find(2), b) << "first in list order";
  EXPECT_EQ(list.Find(4), nullptr);
  EXPECT_EQ(list.Remove(2), b);
  EXPECT_EQ(list.Find(2), b2) << "the later port of the same handle is found next";
  EXPECT_EQ(Handles(list), (std::vector<int32_t>{1, 3, 2}));
  // b2 still carries handle 2 here, so a false result shows that removal by pointer looks for the
  // object and not for its handle.
  EXPECT_FALSE(list.Remove(b)) << "already gone";
  EXPECT_TRUE(list.Remove(c));
  EXPECT_EQ(list.Find(3), nullptr);
  const auto taken = list.TakeIf([](const auto& p) { return p->Handle() == 1; });
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0], a);
  EXPECT_EQ(list.Find(1), nullptr);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(list.TakeAll().size(), 1u);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.Find(2), nullptr) << "the index is emptied with the list";
  EXPECT_EQ(list.Remove(2), nullptr);
}

TEST(PortList, ManyPortsAddedAndRemovedInMixedOrderStayFindable) {
  CPortList list;
  constexpr int32_t kPorts = 300;
  for (int32_t i = 0; i < kPorts; ++i) list.push_back(NewPort(0x9001 + i));
  // Removes i = 0, 3, ..., 297, which is 100 of the 300 ports, so 200 remain for the size check.
  for (int32_t i = 0; i < kPorts; i += 3) EXPECT_NE(list.Remove(0x9001 + i), nullptr);
  for (int32_t i = 0; i < kPorts; ++i) {
    const auto p = list.Find(0x9001 + i);
    if (i % 3 == 0) {
      EXPECT_EQ(p, nullptr) << i;
    } else {
      ASSERT_NE(p, nullptr) << i;
      EXPECT_EQ(p->Handle(), 0x9001 + i);
    }
  }
  EXPECT_EQ(list.size(), static_cast<size_t>(kPorts - kPorts / 3));
}

}  // namespace
