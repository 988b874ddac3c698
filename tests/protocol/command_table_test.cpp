// Properties the command table must keep whatever rows are added.
#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/command_table.h"

namespace {

// Tells whether a row's link-error list names an event. The tests walk the whole command table
// with it and look rows up by code, checking relations between columns instead of fixed contents,
// so a new row is covered without a change here.
bool Wakes(const hx::CommandRow& row, hx::EventId e) {
  return std::find(row.onLinkError.begin(), row.onLinkError.end(), e) != row.onLinkError.end();
}

TEST(CommandTable, ALinkErrorWakesWhatEachCommandWaitsOn) {
  for (const hx::CommandRow& row : hx::kCommandTable) {
    SCOPED_TRACE(int(row.code));
    // Each line is an implication: a row without the event or rule passes, any other must list the
    // event, or a link error would leave its waiter asleep.
    EXPECT_TRUE(row.waitEvent == hx::kNoEvent || Wakes(row, row.waitEvent));
    EXPECT_TRUE(row.ack != hx::AckRule::FileBlocks || Wakes(row, hx::kFileAckEvent));
    EXPECT_TRUE(row.ack != hx::AckRule::MessageBlocks || Wakes(row, hx::kMsgAckEvent));
    EXPECT_TRUE(row.ackEvent == hx::kNoEvent || Wakes(row, row.ackEvent));
  }
}

TEST(CommandTable, LookupFindsEachRowAndUnlistedCodesWakeNothing) {
  for (const hx::CommandRow& row : hx::kCommandTable) EXPECT_EQ(hx::Command(row.code).code, row.code);
  // These codes have no row; the lookup must still return one that is harmless to use, with no
  // events and the plain reply rule.
  for (int code : {0, 10, 15, 24, 99, 127, 154, 169, 175, 177, 255}) {
    const hx::CommandRow& row = hx::Command(static_cast<uint8_t>(code));
    EXPECT_EQ(row.dataEvent, hx::kNoEvent) << code;
    EXPECT_EQ(row.ackEvent, hx::kNoEvent) << code;
    EXPECT_EQ(row.onLinkError[0], hx::kNoEvent) << code;
    EXPECT_EQ(row.data, hx::DataRule::Reply) << code;
  }
}

TEST(CommandTable, EventsOfChannelsFollowTheirCode) {
  for (int code = 160; code <= 168; ++code) {
    const hx::CommandRow& row = hx::Command(static_cast<uint8_t>(code));
    // Code 160 is channel 0 and 168 is channel 8, so the event follows from code - 160.
    EXPECT_EQ(row.ackEvent, hx::ChanAckEvent(code - 160));
    EXPECT_EQ(row.dataEvent, hx::ChanDataEvent(code - 160));
  }
  // The port's own events and the library-wide ones do not overlap.
  EXPECT_LT(hx::ChanDataEvent(8), hx::kPortEvents);
  EXPECT_GE(hx::kBcastAckEvent, hx::kPortEvents);
}

}  // namespace
