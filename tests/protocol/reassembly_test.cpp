// Multi-packet reassembly: listings, files, messages, channel and broadcast
// data, in and out of order, with their failures and the watchdog.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/clock.h"
#include "platform/msgwindow.h"
#include "support/port_fixture.h"
#include "transfer/progress_table.h"

namespace hxtest {
namespace {

// Plays a terminal that sends multi-packet data to an open port, and checks what the receiver
// makes of it. Send feeds numbered packets in a chosen order and waits after each one; the tests
// then look at the events, the result lanes, the assembly's state and the place the data ends up
// in: a caller's buffer, a local file, an inbox slot or the shared broadcast area. File packets
// need a target opened first. Results and events persist between steps, so a test clears them
// before it checks for a new outcome.
class Reassembly : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    link = Open();
    port = Port(link);
    // The test's name is part of the path, so tests of one run do not share a recv.bin.
    dir = std::filesystem::temp_directory_path() /
          ("hx-asm-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The test's reference to the port goes before the base fixture tears down, and the directory
    // goes last, when the port no longer needs the file in it.
    port.reset();
    PortTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  // Sends the packets of a message in the given order, one read each.
  void Send(uint8_t code, const std::vector<std::vector<uint8_t>>& payloads, std::vector<int> order) {
    // The total counts the payloads, not the packets sent: order {1, 3} with three payloads
    // announces three and leaves a gap at 2. Sequences start at 1, hence the s - 1 below.
    const uint32_t total = static_cast<uint32_t>(payloads.size());
    for (int s : order) {
      fake.Receive(link, Data(code, payloads[s - 1], total, static_cast<uint32_t>(s)));
      Barrier(link);
    }
  }
  std::string OpenTarget() {
    const std::string path = (dir / "recv.bin").string();
    // EXPECT, as gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(port->Transfer().OpenLocalFile(path.c_str()));
    return path;
  }
  std::string CloseTarget(const std::string& path) {
    // Closing comes first, so that the whole content is in the file before it is read back.
    port->Transfer().CloseLocalFile();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The bytes of an inbox slot.
  std::string Slot(int32_t slot) {
    const std::vector<uint8_t> bytes = port->Inbox().SlotBytes(slot);
    return std::string(bytes.begin(), bytes.end());
  }
  static std::vector<std::vector<uint8_t>> Blocks(int n, size_t size = 1024) {
    std::vector<std::vector<uint8_t>> v;
    // Every block is filled with its own letter, a, b, c and so on, so blocks joined in the wrong
    // order do not compare equal.
    for (int i = 0; i < n; ++i) v.emplace_back(size, static_cast<uint8_t>('a' + i));
    return v;
  }
  static std::string Joined(const std::vector<std::vector<uint8_t>>& blocks) {
    std::string s;
    for (const auto& b : blocks) s.append(b.begin(), b.end());
    return s;
  }
  int32_t link = 0;
  std::shared_ptr<CTerminalPort> port;
  std::filesystem::path dir;
};

TEST_F(Reassembly, ListingOfThreePacketsIsAssembledAndCounted) {
  std::vector<uint8_t> records(96);
  for (size_t i = 0; i < records.size(); ++i) records[i] = static_cast<uint8_t>(i);
  Answer([&](const hx::PacketHeader& h, const std::vector<uint8_t>&) {
    if (h.command != 2) return std::vector<uint8_t>{};
    // 2 full blocks and a third of 96 bytes: 2144 bytes, 67 records.
    std::vector<uint8_t> all(2048 + 96, 0x11);
    std::copy(records.begin(), records.end(), all.begin() + 2048);
    return Concat({Data(2, std::vector<uint8_t>(all.begin(), all.begin() + 1024), 3, 1),
                   Data(2, std::vector<uint8_t>(all.begin() + 1024, all.begin() + 2048), 3, 2),
                   Data(2, records, 3, 3)});
  });
  // Room for 64 records, while the answer holds 67. The first call must fail and put the needed
  // 2144 bytes into size, which the second call then passes on as its buffer size.
  int32_t count = 0, size = 64 * 32;
  std::vector<uint8_t> buf(67 * 32);
  EXPECT_EQ(HX_DirDisk(link, "\\DATA", &count, buf.data(), &size), HX_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 67 * 32);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(HX_DirDisk(link, "\\DATA", &count, buf.data(), &size), 0);
  EXPECT_EQ(count, 67);
  // The third packet must start right behind two full blocks, at offset 2048.
  EXPECT_TRUE(std::equal(records.begin(), records.end(), buf.begin() + 2048));
  EXPECT_FALSE(port->Receiver().HoldsListing()) << "the listing buffer is released";
}

TEST_F(Reassembly, AListingWithAnEmptyPacketReadsTheOthersInPlace) {
  // A terminal may send a packet without payload among a listing's packets.
  std::vector<uint8_t> first(1024, 0x22), last(64, 0x33);
  Answer([&](const hx::PacketHeader& h, const std::vector<uint8_t>&) {
    if (h.command != 2) return std::vector<uint8_t>{};
    // The empty packet still takes sequence 2 of 3, so the listing is complete only with it, yet
    // it adds no bytes.
    return Concat({Data(2, first, 3, 1), Data(2, {}, 3, 2), Data(2, last, 3, 3)});
  });
  int32_t count = 0, size = 64 * 32;
  std::vector<uint8_t> buf(64 * 32, 0xEE);
  ASSERT_EQ(HX_DirDisk(link, "\\DATA", &count, buf.data(), &size), 0);
  // 1088 bytes are 34 records of 32.
  EXPECT_EQ(count, (1024 + 64) / 32);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), buf.begin()));
  // Zeros are accepted as well as the packet's own bytes, but the 0xEE filled in beforehand would
  // mean that this part was not written.
  EXPECT_TRUE(std::all_of(buf.begin() + 1024, buf.begin() + 1024 + 64, [](uint8_t b) { return b == 0x33 || b == 0; }));
  EXPECT_FALSE(port->Receiver().HoldsListing());
}

// Text listings count line ends and record listings count whole blocks of 32 bytes. Three CRLFs in
// 17 bytes give 3 entries and a copy of 96 bytes padded with zeros; ONE and TWO with a single CRLF
// count as 1, though both are copied. The 100 bytes of the root listing make 3 records, and the 4
// left over are dropped.
TEST_F(Reassembly, TextAndRecordListingsCountTheirEntries) {
  struct Case {
    const char* path;
    std::string answer;
    int32_t count;
    std::string copied;
  } cases[] = {
      {"pdt", "A.TXT\r\nB.TXT\r\nC\r\n", 3, "A.TXT\r\nB.TXT\r\nC\r\n" + std::string(96 - 17, '\0')},
      {"PDT", "ONE\r\nTWO", 1, "ONE\r\nTWO" + std::string(32 - 8, '\0')},
      {"PDT", "", 0, ""},
      {"\\", std::string(100, 'r'), 3, std::string(96, 'r')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + std::string(" ") + std::to_string(c.answer.size()));
    Answer([&](const hx::PacketHeader&, const std::vector<uint8_t>&) {
      return Data(2, std::vector<uint8_t>(c.answer.begin(), c.answer.end()));
    });
    // The filler shows where the copy stopped: the byte right after count x 32 must still be '#'.
    std::vector<char> buf(200, '#');
    int32_t count = -1, size = 200;
    ASSERT_EQ(HX_DirDisk(link, c.path, &count, buf.data(), &size), 0);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(std::string(buf.data(), c.copied.size()), c.copied);
    EXPECT_EQ(buf[c.copied.size()], '#') << "nothing written past count x 32";
  }
}

TEST_F(Reassembly, FileArrivingOutOfOrderIsWrittenInOrder) {
  const std::string path = OpenTarget();
  const auto blocks = Blocks(5);
  port->Receiver().ResetEvent(hx::Ev(hx::CmdEv::Upload));
  // Packets 3 and 4 come early and have to wait for 2. Even then the upload is not done, as 5 of 5
  // is still to come.
  Send(8, blocks, {1, 3, 4, 2});
  EXPECT_FALSE(port->Receiver().IsSet(hx::Ev(hx::CmdEv::Upload)));
  Send(8, blocks, {5});
  EXPECT_TRUE(port->Receiver().IsSet(hx::Ev(hx::CmdEv::Upload)));
  EXPECT_EQ(port->Link().Result(), 0);
  EXPECT_EQ(CloseTarget(path), Joined(blocks));
}

TEST_F(Reassembly, MessageArrivingInReverseOrderCompletesWithTheSameContent) {
  const auto blocks = Blocks(40, 70);  // 2800 bytes: fits its slot
  std::vector<int> reverse;
  for (int s = 40; s >= 1; --s) reverse.push_back(s);
  // Removes the 1 at the end of the list, since packet 1 is sent ahead to start the assembly.
  // Packets 40 down to 3 then all have to be held until 2 arrives.
  reverse.pop_back();
  Send(22, blocks, {1});
  Send(22, blocks, reverse);
  // The next free slot being 1 shows that the 40 packets became one message, stored in slot 0.
  EXPECT_EQ(port->Inbox().NextSlot(), 1);
  EXPECT_EQ(Slot(0).substr(0, 2800), Joined(blocks));
}

TEST_F(Reassembly, FileWithAGapTimesOutThroughTheWatchdog) {
  OpenTarget();
  const auto blocks = Blocks(5);
  // Packets 1 and 2 can be written at once; 4 and 5 are held as early ones behind the missing 3,
  // which never comes.
  Send(8, blocks, {1, 2, 4, 5});
  {
    const hx::AssemblyView file = port->Receiver().Assembly(hx::AsmKind::File);
    EXPECT_TRUE(file.guarded);
    EXPECT_EQ(file.earlyCount, 2u);
  }
  // The 20 seconds are just an upper bound; the wait ends as soon as the watchdog sets the event.
  ASSERT_TRUE(port->Receiver().WaitEvent(hx::Ev(hx::CmdEv::Upload), 20000)) << "the watchdog wakes the upload";
  EXPECT_EQ(port->Link().Result(), HX_ERR_TIMEOUT);
  const hx::AssemblyView file = port->Receiver().Assembly(hx::AsmKind::File);
  EXPECT_TRUE(!file.holdsEarly && file.earlyCount == 0) << "early packets are freed";
  EXPECT_FALSE(file.active);
  // Counts the calls that pass 1 as the second argument: one for the whole file, not one per
  // packet.
  int trans = 0;
  for (const Call& c : fake.Calls())
    if (c.fn == "SetTransStatus" && c.args[1] == 1) ++trans;
  EXPECT_EQ(trans, 1);
}

TEST_F(Reassembly, GapClosedInTimeStopsTheWatchdogWithoutAResult) {
  OpenTarget();
  const auto blocks = Blocks(3);
  Send(8, blocks, {1, 3});
  Send(8, blocks, {2});
  EXPECT_TRUE(port->Receiver().IsSet(hx::Ev(hx::CmdEv::Upload)));
  // The completion has set this event, so it is cleared to make a late timeout visible. The sleep
  // then goes past the watchdog's limit, by which time a guard left behind would have fired.
  port->Receiver().ResetEvent(hx::Ev(hx::CmdEv::Upload));
  hx::SleepMs(hx::WaitMs(hx::Wait::WatchdogLimit) + 100);
  EXPECT_FALSE(port->Receiver().IsSet(hx::Ev(hx::CmdEv::Upload)));
  EXPECT_EQ(port->Link().Result(), 0);
  EXPECT_FALSE(port->Receiver().WatchdogRunning()) << "the watchdog ended once nothing was left to guard";
}

TEST_F(Reassembly, FileFailuresEndTheAssemblyWithTheirCodes) {
  const auto blocks = Blocks(2);
  // A continuation without its first packet.
  OpenTarget();
  // Packet 2 of 3 with no assembly running: its beginning is lost, and the waiting upload must be
  // woken with that result.
  Send(8, Blocks(3), {2});
  EXPECT_EQ(port->Link().Result(), HX_ERR_STATE_LOST);
  EXPECT_TRUE(port->Receiver().IsSet(hx::Ev(hx::CmdEv::Upload)));
  // Cancelled from the progress dialog.
  port->Link().SetResult(0);
  port->Receiver().ResetEvent(hx::Ev(hx::CmdEv::Upload));
  const int32_t slot = hx::AllocProgressSlot();
  port->Transfer().SetProgress(slot, true);
  // The flag is set before the first packet arrives, so it is the handling of that packet that
  // notices the cancellation and ends the transfer.
  hx::ProgressTable[slot].m_bCancel = 1;
  Send(8, blocks, {1});
  EXPECT_EQ(port->Link().Result(), HX_ERR_CANCELLED);
  port->Transfer().SetProgress(slot, false);
  // The rest of the file given up on changes nothing.
  port->Link().SetResult(0);
  port->Receiver().ResetEvent(hx::Ev(hx::CmdEv::Upload));
  // A continuation without its first packet reported lost state above. Here the transfer has
  // already ended, so the same kind of packet must leave both result and event alone.
  Send(8, blocks, {2});
  EXPECT_EQ(port->Link().Result(), 0);
  EXPECT_FALSE(port->Receiver().IsSet(hx::Ev(hx::CmdEv::Upload)));
}

TEST_F(Reassembly, FilePacketsWhileNoUploadRunsAreDroppedNotTakenAsAResult) {
  const auto blocks = Blocks(2);
  Answer([&](const hx::PacketHeader& h, const std::vector<uint8_t>&) -> std::vector<uint8_t> {
    if (h.command == 8) return Concat({Data(8, blocks[0], 2, 1), Data(8, blocks[1], 2, 2)});
    // Late packets of that file (a first one again, a continuation) come
    // before the answer of the next command.
    if (h.command == 16) return Concat({Data(8, blocks[0], 2, 1), Data(8, blocks[1], 2, 2), Data(16, {2, 1})});
    return {};
  });
  const std::string path = (dir / "up.bin").string();
  ASSERT_EQ(HX_UploadFile(link, "F.DAT", path.c_str(), 0), 0);
  int32_t a = 0, b = 0;
  EXPECT_EQ(HX_GetPDTProtocolVer(link, &a, &b), 0);
  // The 2 is the first byte of the real answer, so the command was not ended by a file packet
  // ahead of it.
  EXPECT_EQ(a, 2);
  Barrier(link);
  EXPECT_EQ(port->Link().Result(), 0);
  EXPECT_FALSE(port->Receiver().IsSet(hx::Ev(hx::CmdEv::Upload)));
  EXPECT_FALSE(port->Receiver().Assembly(hx::AsmKind::File).active);
  EXPECT_EQ(fake.Count("SetTransStatus"), 1) << "only the upload's own start";
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), Joined(blocks)) << "the file is left alone";
}

TEST_F(Reassembly, MessagesFillTheRingAndNotifyTheWindowOnce) {
  HXWND w = hx::CreateMsgWindow();
  // From here on a finished message posts to this window, with the link as the first parameter and
  // the slot as the second.
  ASSERT_EQ(port->Inbox().Register(w), 0);
  const auto blocks = Blocks(3, 10);
  // The message is complete when 2 fills the gap, and that must give a single notification, not
  // one for each packet.
  Send(22, blocks, {1, 3, 2});
  uint32_t msg = 0;
  uintptr_t wp = 0;
  intptr_t lp = -1;
  ASSERT_EQ(hx::GetMsg(w, 1000, &msg, &wp, &lp), 1);
  EXPECT_EQ(msg, 0x8001u);
  EXPECT_EQ(wp, static_cast<uintptr_t>(link));
  EXPECT_EQ(lp, 0);
  EXPECT_EQ(hx::GetMsg(w, 20, &msg, &wp, &lp), 0) << "notified once";
  EXPECT_EQ(Slot(0).substr(0, 30), Joined(blocks));
  // A hundred more messages: the first 99 fill slots 1 to 99, and the last one wraps round to slot
  // 0, so the next free slot is 1.
  for (int i = 1; i < 101; ++i) Send(22, {std::vector<uint8_t>{'m'}}, {1});
  int32_t lastSlot = -1;
  while (hx::GetMsg(w, 0, &msg, &wp, &lp) == 1) lastSlot = static_cast<int32_t>(lp);
  EXPECT_EQ(lastSlot, 0) << "the 101st message of the ring goes to slot 0 again";
  EXPECT_EQ(port->Inbox().NextSlot(), 1);
  // Unregistering comes before the window is destroyed, so that the port does not notify a window
  // that is gone.
  port->Inbox().UnRegister();
  hx::DestroyMsgWindow(w);
}

TEST_F(Reassembly, IncompleteMessageIsDiscardedSilentlyAfterTheLimit) {
  const auto blocks = Blocks(3, 10);
  Send(22, blocks, {1, 3});
  // Polls for up to 20 seconds, but ends as soon as the assembly is given up.
  for (int i = 0; i < 4000; ++i) {
    hx::SleepMs(5);
    if (!port->Receiver().Assembly(hx::AsmKind::Message).active) break;
  }
  EXPECT_FALSE(port->Receiver().Assembly(hx::AsmKind::Message).active);
  // No slot may be used up: unlike a file with a gap, an incomplete message has no command waiting
  // for it, so it leaves neither data nor a result.
  EXPECT_EQ(port->Inbox().NextSlot(), 0);
  EXPECT_TRUE(port->Inbox().SlotBytes(0).empty()) << "nothing reached the inbox";
  EXPECT_EQ(port->Link().Result(), 0) << "no command's result is touched";
}

TEST_F(Reassembly, ChannelAndBroadcastAssembliesCompleteOrReportLostState) {
  // A continuation with no first packet. The failure goes to the channel lane, so a command
  // running at the same time keeps its own result.
  Send(163, Blocks(2, 5), {2});
  EXPECT_EQ(port->Link().Result(hx::ResultLane::Channel), HX_ERR_STATE_LOST);
  EXPECT_EQ(port->Link().Result(), 0) << "the channel exchange's outcome, not a command's";
  EXPECT_TRUE(port->Receiver().IsSet(hx::ChanDataEvent(3)));
  port->Link().SetResult(0, hx::ResultLane::Channel);
  // Three payloads of 5 bytes make 15, with the middle one arriving last.
  Send(161, Blocks(3, 5), {1, 3, 2});
  EXPECT_TRUE(port->Receiver().IsSet(hx::ChanDataEvent(1)));
  {
    const hx::AssemblyView chan = port->Receiver().Assembly(hx::AsmKind::Chan161);
    EXPECT_EQ(chan.dataLen, 15u);
    EXPECT_EQ(std::string(chan.data.begin(), chan.data.end()), "aaaaabbbbbccccc");
  }
  // This event belongs to the library and not to a port, so an earlier test may have left it set.
  hx::BcastDataEvent().Reset();
  Send(176, Blocks(3, 4), {1, 3, 2});
  EXPECT_TRUE(hx::BcastDataEvent().IsSet());
  auto& shared = hx::SharedReceive();
  // Receive threads write to the shared area, so it is read under its lock.
  std::lock_guard<std::mutex> lock(shared.lock);
  EXPECT_EQ(shared.bcast.dataLen, 12u);
  EXPECT_EQ(shared.lastChanCmd, 176);
}

}  // namespace
}  // namespace hxtest

namespace hxtest {
namespace {

// A first packet may announce up to about 64k packets; what the host holds
// must follow what arrived, not that announcement.
TEST_F(Reassembly, BuffersGrowWithWhatArrivedNotWithTheAnnouncedTotal) {
  // Reserving a full block for each announced packet would take about 61 MB, far above the 64 KiB
  // allowed below.
  constexpr uint32_t kTotal = 60000;
  const std::vector<uint8_t> small(16, 'x');
  // Without an open target the file packets would be dropped and the first case would test
  // nothing.
  OpenTarget();
  struct Case {
    uint8_t code;
    hx::AsmKind kind;
  } cases[] = {
      {8, hx::AsmKind::File}, {22, hx::AsmKind::Message}, {161, hx::AsmKind::Chan161}, {176, hx::AsmKind::Broadcast}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.code));
    // The first packet and two early ones.
    fake.Receive(link, Data(c.code, small, kTotal, 1));
    fake.Receive(link, Data(c.code, small, kTotal, 3));
    // Sequence 59999 lies far beyond the gap, so storage indexed by sequence number would show up
    // as a large heldBytes.
    fake.Receive(link, Data(c.code, small, kTotal, kTotal - 1));
    Barrier(link);
    const hx::AssemblyView v = port->Receiver().Assembly(c.kind);
    EXPECT_TRUE(v.active);
    EXPECT_EQ(v.earlyCount, 2u);
    EXPECT_LT(v.heldBytes, 64u * 1024) << "three packets of 33 bytes";
  }
  fake.Receive(link, Data(2, small, kTotal, 1));
  // The listing has a buffer of its own and no AssemblyView in this test, so its size is asked for
  // separately.
  fake.Receive(link, Data(2, small, kTotal, kTotal - 1));
  Barrier(link);
  EXPECT_LT(port->Receiver().ListingHeldBytes(), 64u * 1024) << "a listing of two packets";
}

TEST_F(Reassembly, ChannelDataOfManyPacketsInReverseOrderCompletesWhole) {
  // The fill byte wraps after 256 blocks, so blocks 1 and 257 look alike; neighbours still differ,
  // and a reversed or shifted order is noticed.
  const auto blocks = Blocks(300, 1024);
  std::vector<int> order = {1};
  // Packets 300 down to 3 are all held until 2 arrives, and then 299 blocks have to be joined in
  // one go.
  for (int s = 300; s >= 2; --s) order.push_back(s);
  Send(161, blocks, order);
  EXPECT_TRUE(port->Receiver().IsSet(hx::ChanDataEvent(1)));
  const hx::AssemblyView chan = port->Receiver().Assembly(hx::AsmKind::Chan161);
  EXPECT_EQ(chan.dataLen, 300u * 1024);
  EXPECT_EQ(std::string(chan.data.begin(), chan.data.end()), Joined(blocks));
}

TEST_F(Reassembly, BroadcastDataIsReleasedWhenTheLastPortCloses) {
  Send(176, Blocks(3, 1000), {1, 3, 2});
  {
    auto& shared = hx::SharedReceive();
    std::lock_guard<std::mutex> lock(shared.lock);
    ASSERT_EQ(shared.bcast.dataLen, 3000u);
  }
  // The second port keeps the library in use, so closing the first one is not yet the last close.
  const int32_t other = Open();
  EXPECT_EQ(HX_ClosePort(link), 0);
  port.reset();
  {
    auto& shared = hx::SharedReceive();
    std::lock_guard<std::mutex> lock(shared.lock);
    EXPECT_EQ(shared.bcast.dataLen, 3000u) << "kept while a port is open";
  }
  EXPECT_EQ(HX_ClosePort(other), 0);
  auto& shared = hx::SharedReceive();
  std::lock_guard<std::mutex> lock(shared.lock);
  // Capacity and not just size: the memory itself must be given back, which clearing a vector
  // would not do.
  EXPECT_EQ(shared.bcast.data.capacity(), 0u);
  EXPECT_EQ(shared.bcast.dataLen, 0u);
}

}  // namespace
}  // namespace hxtest
