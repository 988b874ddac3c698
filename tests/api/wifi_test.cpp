// The WiFi listener's watchers and the connection table.
#include <atomic>
#include <cstring>
#include <thread>

#include "api/wifi_table.h"
#include "support/app_access.h"
#include "link/refusals.h"
#include "platform/clock.h"
#include "support/port_fixture.h"

namespace hxtest {
namespace {

// Runs the listener against the fake transport, which announces connections and their ends, and
// checks the accepted ports together with the address table. SetUp opens the listener, so each
// fixture test starts with its watchers running. Accepting happens on those watchers, which is why
// tests wait for a port count or a recorded call before they look at the result. The WifiTable
// tests use a table of their own, without listener or threads.
class Wifi : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    ASSERT_EQ(HX_OpenPort(3, 5555, 0, 0, 0, 0, 0, 0, 0), hx::kWifiListenerHandle);
  }
  // Waits until the port list holds n accepted ports.
  void WaitAccepted(size_t n) {
    // Gives up after 20000 pauses without failing the test itself; the expectations that follow a
    // call report the wrong state.
    for (int i = 0; i < 20000; ++i) {
      if (Accepted() == n) return;
      hx::SleepMs(1);
    }
  }
  size_t Accepted() { return theApp().AcceptedPorts().size(); }
  // The application's table entry i and how many entries are used.
  static std::string Entry(int i) {
    // The address is copied into a string inside the callback, so no pointer into the table is
    // used after access to it has ended.
    return hx::AppTestAccess::WithWifiTable([i](hx::CWifiTable& t) { return std::string(t.AddressAt(i)); });
  }
  static int32_t EntryLink(int i) {
    return hx::AppTestAccess::WithWifiTable([i](hx::CWifiTable& t) { return t.LinkAt(i); });
  }
  static int32_t Count() {
    return hx::AppTestAccess::WithWifiTable([](hx::CWifiTable& t) { return t.Used(); });
  }
};

TEST_F(Wifi, ListenerRunsTwoWatchersAndAcceptedTerminalsBecomePorts) {
  EXPECT_TRUE(theApp().WifiWatchersRunning());
  fake.Accept(0x9001, "127.0.0.2");
  fake.Accept(0x9002, "127.0.0.3");
  WaitAccepted(2);
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(Entry(0), "127.0.0.2");
  EXPECT_EQ(EntryLink(1), 0x9002);
  int32_t links[4] = {};
  // Each address takes a field of 20 bytes, so the second one starts at addrs + 20.
  char addrs[4 * 20] = {};
  EXPECT_EQ(HXX_ListWifiTerminals(links, addrs, 4), 2);
  EXPECT_EQ(links[1], 0x9002);
  EXPECT_STREQ(addrs + 20, "127.0.0.3");
  // An accepted terminal answers commands like any port.
  Answer([](const hx::PacketHeader& h, const std::vector<uint8_t>&) { return Ack(h.command, 0); });
  EXPECT_EQ(HX_CreateFolder(0x9002, "X"), 0);
}

TEST_F(Wifi, ReconnectAfterCloseTakesANewEntryAndBeforeCloseKeepsIt) {
  fake.Accept(0x9001, "127.0.0.2");
  fake.Accept(0x9002, "127.0.0.3");
  WaitAccepted(2);
  fake.CloseConnection(0x9001, "127.0.0.2");
  WaitAccepted(1);
  EXPECT_EQ(Entry(0), "");
  EXPECT_EQ(HX_ClosePort(0x9001), HX_ERR_NO_PORT) << "the closed connection's port is gone";
  fake.Accept(0x9003, "127.0.0.2");
  WaitAccepted(2);
  // The entry cleared by the close is not taken again while unused ones remain: entry 0 stays
  // empty, the address returns as entry 2, and the used count grows to 3.
  EXPECT_EQ(Count(), 3);
  EXPECT_EQ(Entry(2), "127.0.0.2");

  // Reconnects before its close is reported: same entry, new handle; the
  // late close of the old connection leaves the new one reachable.
  fake.Accept(0x9004, "127.0.0.3");
  // Three ports, because the old connection 0x9002 has not been reported closed and still has its
  // port beside 0x9003 and 0x9004.
  WaitAccepted(3);
  EXPECT_EQ(EntryLink(1), 0x9004);
  // The close names an address whose entry now belongs to 0x9004. It must remove the port of
  // 0x9002 alone; clearing the entry by address would make the live terminal unreachable by
  // lookup.
  fake.CloseConnection(0x9002, "127.0.0.3");
  WaitAccepted(2);
  EXPECT_EQ(EntryLink(1), 0x9004);
  int32_t link = 0;
  EXPECT_EQ(theApp().LookupWifiAddress("127.0.0.3", &link), 0);
  EXPECT_EQ(link, 0x9004);
  EXPECT_EQ(HX_ClosePort(0x9002), HX_ERR_NO_PORT);
  EXPECT_NE(Port(0x9004), nullptr);
}

TEST_F(Wifi, AddressLookupFailsAtOnceWithEntriesAndAfterThreeTriesWhenEmpty) {
  int32_t link = 0;
  int64_t t0 = hx::MonotonicMs();
  EXPECT_EQ(theApp().LookupWifiAddress("127.0.0.9", &link), HX_ERR_ADDRESS_NOT_FOUND);
  // With no connection so far, the lookup pauses between tries in case a terminal is about to
  // connect. The one millisecond taken off allows for rounding of the clock.
  EXPECT_GE(hx::MonotonicMs() - t0, 3 * hx::WaitMs(hx::Wait::AddressRetry) - 1) << "three pauses";
  fake.Accept(0x9001, "127.0.0.2");
  WaitAccepted(1);
  fake.CloseConnection(0x9001, "127.0.0.2");
  WaitAccepted(0);
  // The table has an entry that was used and cleared; its old address must no longer be found.
  EXPECT_EQ(theApp().LookupWifiAddress("127.0.0.2", &link), HX_ERR_ADDRESS_NOT_FOUND);
}

TEST_F(Wifi, ClosingTheListenerEndsWatchersPortsAndTable) {
  fake.Accept(0x9001, "127.0.0.2");
  WaitAccepted(1);
  // A port of another kind, opened to show that closing the listener takes only its own accepted
  // ports along.
  const int32_t usb = Open(4);
  EXPECT_EQ(HX_ClosePort(hx::kWifiListenerHandle), 0);
  EXPECT_FALSE(theApp().WifiWatchersRunning());
  EXPECT_EQ(Accepted(), 0u);
  EXPECT_EQ(Count(), 0) << "the table is cleared";
  EXPECT_NE(Port(usb), nullptr) << "other ports stay";
  EXPECT_EQ(HX_ClosePort(hx::kWifiListenerHandle), HX_ERR_NO_PORT);
}

TEST_F(Wifi, FailedReadEventLeavesNoPortAndNoEntry) {
  fake.SetReadEventResult(2506);
  fake.Accept(0x9001, "127.0.0.2");
  bool closed = false;
  for (int i = 0; i < 20000 && !closed; ++i) {
    // Waits for the CloseLink call in the log. Waiting for zero accepted ports would succeed at
    // once, before the watcher had touched the connection.
    for (const Call& c : fake.Calls()) closed |= c.fn == "CloseLink" && c.args[0] == 0x9001;
    if (!closed) hx::SleepMs(1);
  }
  EXPECT_TRUE(closed) << "the connection is not left open without a port";
  EXPECT_EQ(Accepted(), 0u);
  EXPECT_EQ(Count(), 0);
  fake.SetReadEventResult(0);
}

TEST_F(Wifi, AConnectionWithoutATableEntryIsRefusedAndClosed) {
  // Drops refusals recorded earlier, since the counts below must show this one connection only.
  hx::testing::ClearRefusals();
  const bool filled = hx::AppTestAccess::WithWifiTable([](hx::CWifiTable& t) {
    bool all = true;
    for (int i = 0; i < hx::kWifiTableSize; ++i)
      all &= t.Record(("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250)).c_str(), 0x20000 + i);
    return all;
  });
  ASSERT_TRUE(filled);
  fake.Accept(0x9001, "12.0.0.1");
  bool closed = false;
  for (int i = 0; i < 20000 && !closed; ++i) {
    for (const Call& c : fake.Calls()) closed |= c.fn == "CloseLink" && c.args[0] == 0x9001;
    if (!closed) hx::SleepMs(1);
  }
  EXPECT_TRUE(closed) << "the connection the table has no room for is closed";
  EXPECT_EQ(Accepted(), 0u) << "and gets no port";
  EXPECT_EQ(Port(0x9001), nullptr);
  // With no arrays and a capacity of 0 the call still returns the number of terminals, here a full
  // table without the refused one.
  EXPECT_EQ(HXX_ListWifiTerminals(nullptr, nullptr, 0), hx::kWifiTableSize);
  int32_t counts[HX_REFUSED_REASONS] = {}, last = 0;
  EXPECT_EQ(HXX_GetRefusedConnections(counts, HX_REFUSED_REASONS, &last), 1);
  EXPECT_EQ(counts[HX_REFUSED_TABLE_FULL], 1);
  EXPECT_EQ(last, HX_ERR_TABLE_FULL) << "the reason is recorded";
  // With an entry free again, the next connection is served.
  EXPECT_TRUE(hx::AppTestAccess::WithWifiTable([](hx::CWifiTable& t) { return t.Forget("10.1.0.5", 0x20000 + 5); }));
  fake.Accept(0x9002, "12.0.0.2");
  WaitAccepted(1);
  EXPECT_NE(Port(0x9002), nullptr);
  // Entry 5 is the one just freed, so the new address must appear exactly there.
  EXPECT_EQ(Entry(5), "12.0.0.2");
}

TEST(WifiTable, FullTableReusesTheFirstClearedEntryElseGivesNone) {
  auto table = std::make_unique<hx::CWifiTable>();
  auto address = [](int i) { return "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250); };
  for (int i = 0; i < hx::kWifiTableSize; ++i) ASSERT_TRUE(table->Record(address(i).c_str(), 0x9001 + i));
  EXPECT_FALSE(table->Record("11.0.0.1", 0xA000)) << "no room: no entry";
  EXPECT_EQ(table->Lookup("11.0.0.1"), 0);
  // Entry 7 is freed before entry 9, and both are free when the next address arrives. It must land
  // in the lower one.
  EXPECT_TRUE(table->Forget("10.0.0.7", 0x9001 + 7));
  EXPECT_TRUE(table->Forget("10.0.0.9", 0x9001 + 9));
  EXPECT_TRUE(table->Record("11.0.0.2", 0xA001));
  EXPECT_STREQ(table->AddressAt(7), "11.0.0.2") << "the first cleared entry is reused";
  EXPECT_EQ(table->LinkAt(7), 0xA001);
  EXPECT_STREQ(table->AddressAt(9), "");
  EXPECT_EQ(table->Lookup("10.0.0.9"), 0);
  std::vector<int32_t> links(hx::kWifiTableSize);
  std::vector<char> addrs(static_cast<size_t>(hx::kWifiTableSize) * 20);
  // Two entries were freed and one was filled again, which leaves one less than the table size.
  EXPECT_EQ(table->List(links.data(), addrs.data(), hx::kWifiTableSize), hx::kWifiTableSize - 1);
  EXPECT_STREQ(addrs.data() + 20 * 7, "11.0.0.2") << "listed in table order, freed entries left out";
  // Entry 9 is empty and skipped, so the tenth listed address comes from entry 10.
  EXPECT_STREQ(addrs.data() + 20 * 9, "10.0.0.10");
}

TEST(WifiTable, ANewerConnectionFromAnAddressKeepsItsEntryWhenTheOldOneEnds) {
  hx::CWifiTable table;
  ASSERT_TRUE(table.Record("10.0.0.1", 0x9001));
  ASSERT_TRUE(table.Record("10.0.0.1", 0x9002));  // reconnected before the close was reported
  // Returns true because the address is known, although the entry stays with the newer link
  // 0x9002.
  EXPECT_TRUE(table.Forget("10.0.0.1", 0x9001));
  EXPECT_EQ(table.Lookup("10.0.0.1"), 0x9002);
  EXPECT_FALSE(table.Forget("10.0.0.2", 0x9003)) << "never recorded: its connection had no port";
  EXPECT_TRUE(table.Forget("10.0.0.1", 0x9002));
  EXPECT_EQ(table.List(nullptr, nullptr, 0), 0);
  // The cleared entry is no longer listed but still counts as used; Clear is what brings the count
  // back to 0.
  EXPECT_EQ(table.Used(), 1);
  table.Clear();
  EXPECT_EQ(table.Used(), 0);
}

}  // namespace
}  // namespace hxtest

namespace hxtest {
namespace {

TEST_F(Wifi, ConnectionClosingUnderARunningCommandWakesIt) {
  fake.Accept(0x9001, "127.0.0.2");
  WaitAccepted(1);
  std::atomic<int32_t> result{-1};
  // The command runs on its own thread because it blocks until the connection closes. The result
  // starts at -1, so a value never written cannot pass for a code.
  std::thread cmd([&] { result = HX_DeleteFile(0x9001, "X"); });
  while (fake.Sent(0x9001).empty()) hx::SleepMs(1);
  fake.CloseConnection(0x9001, "127.0.0.2");
  cmd.join();
  // A lost connection is told apart from a port closed by the caller, where the waiting command
  // gets HX_ERR_NO_PORT.
  EXPECT_EQ(result.load(), HX_ERR_LINK_LOST) << "its link went away while it waited";
  EXPECT_EQ(Accepted(), 0u);
  EXPECT_EQ(HX_DeleteFile(0x9001, "X"), HX_ERR_NO_PORT) << "a call after the port was removed";
}

}  // namespace
}  // namespace hxtest
