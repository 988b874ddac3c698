// The message inbox: the ring of 100 slots, most recent and by index, read
// once, empty slots, registration and notification, bounded copy-out, and
// taking messages out while others arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "commands/inbox.h"
#include "commands/message_record.h"
#include "hexlane/hexlane.h"
#include "platform/msgwindow.h"
#include "protocol/packet.h"

namespace hxtest {
namespace {

// Feeds encoded records straight into an hx::CInbox, with no port or terminal involved, and reads
// them back by slot or as the most recent. The fixture gives each test a fresh inbox, so slot
// numbers can be written down as constants: the first message lands in slot 0. Records go in
// through MessageArrived, which stores the bytes and, when a window is registered, posts a notice
// carrying the slot. Reading takes the message out, so a second read of the same slot reports no
// data unless a newer message has arrived there.
constexpr int32_t kLink = 0x1234;

std::vector<uint8_t> Record(const char* t1, const std::string& data = "", const char* t3 = "long") {
  return hx::EncodeMessageRecord(1, t1, "t2", t3, data.data(), static_cast<int32_t>(data.size()));
}

// The arrays have the sizes the take calls write to: 4 and 4 and 14 characters plus a terminator,
// and 2957 data bytes plus one. 2957 is what a 3000-byte slot leaves after the 43 bytes in front
// of the data. The kind starts at -1 so that a written 0 shows.
struct Out {
  int32_t kind = -1;
  char t1[5] = {}, t2[5] = {}, t3[15] = {};
  char data[2958] = {};
};

class Inbox : public ::testing::Test {
 protected:
  void Put(const std::vector<uint8_t>& r) { inbox.MessageArrived(r.data(), static_cast<uint32_t>(r.size())); }
  int32_t Latest(Out& o) { return inbox.TakeLatest(&o.kind, o.t1, o.t2, o.t3, o.data); }
  int32_t At(int32_t i, Out& o) { return inbox.Take(i, &o.kind, o.t1, o.t2, o.t3, o.data); }
  hx::CInbox inbox{kLink};
};

TEST_F(Inbox, EmptyInboxReportsNoDataWithKindZeroAndHoldsNoSlotMemory) {
  Out o;
  EXPECT_EQ(Latest(o), HX_ERR_NO_DATA);
  EXPECT_EQ(o.kind, 0);
  EXPECT_EQ(At(0, o), HX_ERR_NO_DATA);
  EXPECT_EQ(inbox.HeldBytes(), 0u) << "slots are taken at the first message";
  Put(Record("A", "xyz"));
  EXPECT_GT(inbox.HeldBytes(), 0u);
  // The record is 43 + 3 = 46 bytes, while a hundred full-size slots would need 300000, so the
  // bound leaves room for bookkeeping but not for fixed slots.
  EXPECT_LT(inbox.HeldBytes(), 8000u) << "a slot holds what arrived, not 3000 bytes each";
}

TEST_F(Inbox, MostRecentAndByIndexEachDeliveredOnce) {
  for (int i = 0; i < 5; ++i) Put(Record(std::to_string(i).c_str(), "data" + std::to_string(i)));
  Out o;
  ASSERT_EQ(Latest(o), 0);
  EXPECT_STREQ(o.t1, "4");
  EXPECT_STREQ(o.t2, "t2");
  EXPECT_STREQ(o.t3, "long");
  EXPECT_STREQ(o.data, "data4");
  EXPECT_EQ(o.kind, 1);
  // Slots 0 to 3 are still unread here; the loop below takes them by index.
  EXPECT_EQ(Latest(o), HX_ERR_NO_DATA) << "most recent does not step back to older messages";
  EXPECT_EQ(At(4, o), HX_ERR_NO_DATA) << "read once";
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(At(i, o), 0);
    EXPECT_STREQ(o.t1, std::to_string(i).c_str());
    EXPECT_STREQ(o.data, ("data" + std::to_string(i)).c_str());
  }
  for (int32_t bad : {-1, 100}) EXPECT_EQ(At(bad, o), HX_ERR_INVALID_ARG);
}

TEST_F(Inbox, RingWrapsFromSlotNinetyNineToZero) {
  // The hundredth message fills slot 99 and sends the next slot back to 0, so the most recent slot
  // can't be found by plainly subtracting one.
  for (int i = 0; i < 100; ++i) Put(Record("M", std::to_string(i)));
  EXPECT_EQ(inbox.NextSlot(), 0);
  Out o;
  ASSERT_EQ(Latest(o), 0) << "right after the wrap the most recent is slot 99";
  EXPECT_STREQ(o.data, "99");
  Put(Record("M", "100"));
  EXPECT_EQ(inbox.NextSlot(), 1);
  // Message "0" was still unread in this slot; a full ring gives way to new arrivals instead of
  // refusing them.
  ASSERT_EQ(At(0, o), 0);
  EXPECT_STREQ(o.data, "100") << "the 101st message overwrote slot 0";
}

TEST_F(Inbox, EmptyFirstTextCountsAsEmptySlotAndStays) {
  Put(hx::EncodeMessageRecord(7, "", "t2", "", "abc", 3));
  Out o;
  EXPECT_EQ(Latest(o), HX_ERR_NO_DATA);
  EXPECT_EQ(o.kind, 7) << "the kind is written even for an empty slot";
  EXPECT_EQ(o.t1[0], 0) << "nothing else written";
  EXPECT_GT(inbox.HeldBytes(), 100u) << "the record stays until the ring overwrites it";
}

TEST_F(Inbox, EmptyDataGivesAnEmptyText) {
  Put(Record("A"));
  Out o;
  // Filled with a visible byte because the zeros from the initializer would hide a terminator that
  // was not written.
  std::memset(o.data, 'x', sizeof o.data);
  ASSERT_EQ(Latest(o), 0);
  EXPECT_EQ(o.data[0], '\0');
}

TEST_F(Inbox, CopyOutStaysWithinSlotAndCallersBuffer) {
  // The claimed length decides the result and the held bytes decide the text. With 200 claimed and
  // 10 held, 200 bytes are copied, 190 of them zero, so the text measures min(200, 10) = 10.
  struct Case {
    uint32_t claimed;  // data length in the record
    size_t held;       // data bytes that arrived
    int32_t result;
    size_t copied;
  } cases[] = {
      {2957, 2957, 0, 2957},
      {2958, 2957, HX_ERR_BUFFER_TOO_SMALL, 2957},
      {0xFFFFFFFFu, 10, HX_ERR_BUFFER_TOO_SMALL, 2957},
      {200, 10, 0, 200},  // missing bytes read as zeros
      {5, 100, 0, 5},     // extra bytes are not data
  };
  for (const Case& c : cases) {
    // Built by hand so that the length field can disagree with the bytes present. Filling with 'd'
    // also leaves the three text fields without a terminator, so the take has to stop at 4, 4 and
    // 14 characters by itself.
    std::vector<uint8_t> r(43 + c.held, 'd');
    r[0] = 1;
    r[1] = 'A';
    hx::PutU32(&r[39], c.claimed);
    Put(r);
    // Exactly the documented sizes, so a sanitizer catches any byte beyond them.
    auto t1 = std::make_unique<char[]>(5), t2 = std::make_unique<char[]>(5), t3 = std::make_unique<char[]>(15);
    auto data = std::make_unique<char[]>(2958);
    int32_t kind = 0;
    ASSERT_EQ(inbox.TakeLatest(&kind, t1.get(), t2.get(), t3.get(), data.get()), c.result) << c.claimed;
    EXPECT_EQ(data[c.copied], '\0') << c.claimed;
    EXPECT_EQ(std::strlen(data.get()), std::min(c.copied, c.held)) << c.claimed;
    // A cut message counts as delivered too: the slot is empty even after the too-small result.
    int32_t again = 0;
    EXPECT_EQ(inbox.TakeLatest(&again, t1.get(), t2.get(), t3.get(), data.get()), HX_ERR_NO_DATA) << "emptied";
  }
}

TEST_F(Inbox, RecordLongerThanASlotKeepsWhatFits) {
  std::vector<uint8_t> r(3001, 'x');
  Put(r);
  EXPECT_EQ(inbox.NextSlot(), 1);
  EXPECT_EQ(inbox.SlotBytes(0), std::vector<uint8_t>(3000, 'x'));
}

TEST_F(Inbox, RegistrationRulesAndOneNotificationPerMessage) {
  HXWND w = hx::CreateMsgWindow(), other = hx::CreateMsgWindow();
  EXPECT_EQ(inbox.Register(nullptr), HX_ERR_INVALID_ARG);
  ASSERT_EQ(inbox.Register(w), 0);
  EXPECT_EQ(inbox.Register(nullptr), HX_ERR_INVALID_ARG) << "the null check comes first";
  EXPECT_EQ(inbox.Register(other), HX_ERR_ALREADY_REGISTERED);
  EXPECT_EQ(inbox.Window(), w) << "the old window is kept";

  Put(Record("A"));
  Put(Record("B"));
  uint32_t msg = 0;
  uintptr_t wp = 0;
  // Starts at -1 so that slot 0 in the first notice must really have been written.
  intptr_t lp = -1;
  for (intptr_t slot : {0, 1}) {
    ASSERT_EQ(hx::GetMsg(w, 1000, &msg, &wp, &lp), 1);
    EXPECT_EQ(msg, 0x8001u);
    EXPECT_EQ(wp, static_cast<uintptr_t>(kLink));
    EXPECT_EQ(lp, slot);
  }
  EXPECT_EQ(hx::GetMsg(w, 0, &msg, &wp, &lp), 0) << "one notification per message";

  inbox.UnRegister();
  Put(Record("C"));
  EXPECT_EQ(hx::GetMsg(w, 0, &msg, &wp, &lp), 0) << "stored but not announced";
  Out o;
  ASSERT_EQ(Latest(o), 0);
  EXPECT_STREQ(o.t1, "C");
  EXPECT_EQ(inbox.Register(other), 0) << "after unregistering a new window can be registered";
  // Unregistered before the windows are destroyed, so the inbox does not keep a handle to a window
  // that is gone.
  inbox.UnRegister();
  hx::DestroyMsgWindow(w);
  hx::DestroyMsgWindow(other);
}

TEST_F(Inbox, TakingMessagesOutWhileOthersArriveLosesNone) {
  constexpr int kMessages = 2000;
  HXWND w = hx::CreateMsgWindow();
  ASSERT_EQ(inbox.Register(w), 0);
  // Arrivals come from a second thread while the test thread takes messages out, so both sides
  // touch the ring at once.
  std::thread producer([&] {
    for (int i = 0; i < kMessages; ++i) {
      const auto r = Record("M", std::to_string(i));
      inbox.MessageArrived(r.data(), static_cast<uint32_t>(r.size()));
    }
  });
  int taken = 0;
  while (taken < kMessages) {
    uint32_t msg = 0;
    uintptr_t wp = 0;
    intptr_t lp = 0;
    ASSERT_EQ(hx::GetMsg(w, 5000, &msg, &wp, &lp), 1) << "after " << taken;
    Out o;
    // The ring holds 100: a slow reader may find its slot overwritten by a
    // newer message, never a torn one.
    if (At(static_cast<int32_t>(lp), o) == 0) {
      // A failed take is accepted: if notice 150 already read message 250 out of slot 50, notice
      // 250 later finds that slot empty.
      const int value = std::atoi(o.data);
      EXPECT_GE(value, taken);
      // With taken at 150 the notice names slot 50, which can hold 150, 250, 350 and so on, but
      // nothing older.
      EXPECT_EQ((value - taken) % 100, 0) << "the notified message or one that replaced it";
      EXPECT_EQ(value % 100, lp);
    }
    // Counts notices, not successful reads, so the loop reaches its end even when messages were
    // overwritten.
    ++taken;
  }
  producer.join();
  inbox.UnRegister();
  hx::DestroyMsgWindow(w);
}

}  // namespace
}  // namespace hxtest
