// Messages and scanner input to a terminal, and the inbox behind the exports:
// packets on the wire, acknowledgements, time-outs, the busy flag left alone,
// notification of complete messages and taking them out.
#include <cstring>
#include <thread>

#include "commands/message_record.h"
#include "platform/clock.h"
#include "platform/msgwindow.h"
#include "support/port_fixture.h"

namespace hxtest {
namespace {

// Sends command-22 packets through the exports to a terminal played by the fake driver, and feeds
// such packets in to read them back from a port's inbox. For sending, Answer decides how the
// terminal reacts to each packet, and the recorded driver calls show what went out and on which
// channel. For receiving, InboxExports splits a record into packets, waits for the window's notice
// and takes the message out by the slot named there. InboxWifi reuses that with two terminals,
// each with a handle and an inbox of its own. Answers must be installed before a send, because
// without one the sender runs into its time-out.
class Messages : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    link = Open();
  }
  // The terminal acknowledges every command-22 packet with status (and, when
  // refuse is set, refuses packet refuse once with status 9).
  void AckMessages(uint8_t status = 0) {
    // The same status goes back for each command-22 packet, resends included, with the attempt
    // number of the packet it answers. Other commands get no answer.
    Answer([status](const hx::PacketHeader& h, const std::vector<uint8_t>&) {
      if (h.command != 22) return std::vector<uint8_t>{};
      return Ack(22, status, h.total, h.sequence, static_cast<uint8_t>(h.attempt));
    });
  }
  std::vector<std::vector<uint8_t>> Sent22() {
    std::vector<std::vector<uint8_t>> out;
    for (auto& p : fake.Sent(link))
      if (p[3] == 22) out.push_back(p);
    return out;
  }
  std::vector<int64_t> Channels22() {
    std::vector<int64_t> out;
    for (const Call& c : fake.Calls())
      if (c.fn == "SendPacket" && c.data.size() > 3 && c.data[3] == 22) out.push_back(c.args[2]);
    return out;
  }
  int32_t link = 0;
};

TEST_F(Messages, TextMessageGoesOutAsOnePacketAndAnAckCompletesIt) {
  AckMessages();
  // A null data pointer is fine as long as the length is 0; the packet is then the 17-byte header
  // and the 43 record bytes.
  EXPECT_EQ(HX_SendMessage(link, "AB", "CD", "hello", nullptr, 0), 0);
  auto sent = Sent22();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 60u);
  EXPECT_EQ(sent[0][17], 1) << "kind of a text message";
  EXPECT_EQ(hx::GetU32(&sent[0][17 + 39]), 0u);
  EXPECT_EQ(Channels22(), (std::vector<int64_t>{0})) << "the first command-22 packet goes on channel 0";

  fake.ClearCalls();
  const std::string data(100, 'x');
  EXPECT_EQ(HX_SendMessage(link, "", "", "", data.data(), 100), 0);
  // The newest packet is compared, 60 + 100 bytes. Three empty texts are no obstacle to sending.
  EXPECT_EQ(Sent22().back().size(), 160u);
}

TEST_F(Messages, ArgumentErrorsSendNothing) {
  // The terminal would acknowledge anything here, so a bad argument that slipped through would
  // come back as success and not as some other error.
  AckMessages();
  const std::string data(2048, 'x');
  EXPECT_EQ(HX_SendMessage(link, "abcde", "", "", data.data(), 1), HX_ERR_INVALID_ARG);
  EXPECT_EQ(HX_SendMessage(link, "", "", "", data.data(), 101), HX_ERR_INVALID_ARG);
  EXPECT_EQ(HX_SendScanHID(link, "", "", "", data.data(), 2048), HX_ERR_INVALID_ARG);
  EXPECT_EQ(HX_SendScanHID(link, "", "", "fifteen chars!!", data.data(), 1), HX_ERR_INVALID_ARG);
  // Counted before the call with the unknown handle, so it covers the four argument errors.
  EXPECT_EQ(fake.Count("SendPacket"), 0);
  EXPECT_EQ(HX_SendMessage(0x7777, "", "", "", nullptr, 0), HX_ERR_NO_PORT);
}

TEST_F(Messages, ScannerInputIsSentPacketByPacketEachAcknowledged) {
  AckMessages();
  // Packet 1 carries 1024 record bytes, of which 981 are data. So 981 still fits in one packet,
  // 982 needs a second with a single byte, and 2047 leaves 42 for the third.
  struct Case {
    int32_t n;
    std::vector<size_t> lengths;
  } cases[] = {{981, {1041}}, {982, {1041, 18}}, {2047, {1041, 1041, 59}}};
  for (const Case& c : cases) {
    fake.ClearCalls();
    const std::string data(static_cast<size_t>(c.n), 's');
    ASSERT_EQ(HX_SendScanHID(link, "S", "", "", data.data(), c.n), 0) << c.n;
    // Lengths of all packets sent are collected, not just command 22, so an extra packet of
    // another kind would fail the comparison.
    std::vector<size_t> lengths;
    for (const Call& call : fake.Calls())
      if (call.fn == "SendPacket") lengths.push_back(call.data.size());
    EXPECT_EQ(lengths, c.lengths) << c.n;
    std::vector<int64_t> channels(c.lengths.size(), 2);
    channels[0] = 0;
    EXPECT_EQ(Channels22(), channels) << "packet 1 on channel 0, the rest on channel 2";
  }
}

TEST_F(Messages, UnacknowledgedScannerPacketEndsWith2509AndNothingMoreIsSent) {
  Answer([](const hx::PacketHeader& h, const std::vector<uint8_t>&) {
    // Packet 1 is acknowledged and packet 2 is not.
    if (h.command != 22 || h.sequence == 2) return std::vector<uint8_t>{};
    return Ack(22, 0, h.total, h.sequence);
  });
  const std::string data(2047, 's');
  EXPECT_EQ(HX_SendScanHID(link, "S", "", "", data.data(), 2047), HX_ERR_TIMEOUT);
  // 2047 bytes would need three packets; two sent means the third was held back once the second
  // went unanswered.
  EXPECT_EQ(Sent22().size(), 2u);
}

TEST_F(Messages, ScannerInputWhoseAcknowledgementsNeverCompleteItEndsWith2509) {
  // Every packet is acknowledged, but under a total that the count never reaches.
  Answer([](const hx::PacketHeader& h, const std::vector<uint8_t>&) {
    if (h.command != 22) return std::vector<uint8_t>{};
    // 1500 bytes make a 1543-byte record in two packets, while the acknowledgements speak of
    // three. Each packet is confirmed, but the count stops at 2 of 3.
    return Ack(22, 0, h.total + 1, h.sequence);
  });
  const std::string data(1500, 's');
  const int64_t start = hx::MonotonicMs();
  EXPECT_EQ(HX_SendScanHID(link, "S", "", "", data.data(), 1500), HX_ERR_TIMEOUT);
  EXPECT_GE(hx::MonotonicMs() - start, Port(link)->ReplyTimeoutMs()) << "given the reply time, not for ever";
  // Both packets went out once; the missing completion does not cause a resend.
  EXPECT_EQ(Sent22().size(), 2u);
}

TEST_F(Messages, SilentTerminalOrFailedResendGives2509) {
  // No answer is installed yet, so the terminal is silent for this first call.
  EXPECT_EQ(HX_SendMessage(link, "A", "", "", nullptr, 0), HX_ERR_TIMEOUT);
  // A refusal whose resends all fail.
  AckMessages(9);
  // Status 9 makes the sender ask for a resend, and the three queued non-zero results make each
  // attempt fail. The sender stops after the third and reports a time-out, not the status 9.
  fake.QueueResendResults({1, 1, 1});
  EXPECT_EQ(HX_SendMessage(link, "A", "", "", nullptr, 0), HX_ERR_TIMEOUT);
  EXPECT_EQ(fake.Count("ResendErrorPacket"), 3);
}

TEST_F(Messages, NeitherSenderTakesTheBusyFlagNorDisturbsARunningCommand) {
  // A command waits for an answer that comes only after the messages went out.
  Answer([&](const hx::PacketHeader& h, const std::vector<uint8_t>&) {
    // Only messages are answered, which keeps the disk-size command waiting and the link busy
    // while both senders run.
    if (h.command == 22) return Ack(22, 0, h.total, h.sequence);
    return std::vector<uint8_t>{};
  });
  int32_t total = 0, used = 0, free = 0, disk = 0;
  // Written by the command thread and read by the test thread, hence atomic; -1 is the value
  // before the command has returned.
  std::atomic<int32_t> commandResult{-1};
  std::thread command([&] { commandResult = HX_GetDiskSize(link, &disk, &total, &used, &free); });
  auto port = Port(link);
  auto commandSent = [&] {
    for (auto& p : fake.Sent(link))
      if (p[3] == 1) return true;
    return false;
  };
  while (!commandSent()) hx::SleepMs(1);
  // Taken once the command is on its way, so a purge of its own is already in the count and any
  // increase would come from the senders.
  const int32_t purgesBefore = fake.Count("PurgeErrStat");
  // As the receive side would for the waiting command.
  port->Link().SetResult(2504);
  const std::string data(1500, 'd');
  EXPECT_EQ(HX_SendMessage(link, "A", "", "", nullptr, 0), 0);
  EXPECT_EQ(HX_SendScanHID(link, "S", "", "", data.data(), 1500), 0);
  EXPECT_EQ(fake.Count("PurgeErrStat"), purgesBefore) << "the running command's link state is left alone";
  EXPECT_TRUE(port->Link().IsBusy()) << "still the command's";
  EXPECT_EQ(port->Link().Result(), 2504) << "the command's result is not cleared by the senders";
  // This answer releases the waiting command. It still returns 2504, because the result stored on
  // the link above outlasts both senders.
  fake.Receive(link, Data(1, std::vector<uint8_t>(12, 0)));
  command.join();
  EXPECT_EQ(commandResult.load(), 2504);
}

TEST_F(Messages, LinkErrorForCommand22EndsTheSenderNotARunningCommand) {
  std::thread error([&] {
    // The error has to come while the sender waits, so the thread holds it back until the packet
    // is out. The bounded loop lets the thread finish even if nothing is sent.
    for (int i = 0; i < 2000 && Sent22().empty(); ++i) hx::SleepMs(1);
    // The last argument names command 22, which directs the error to the message sender.
    fake.InjectCommError(link, 2504, 22);
  });
  // The driver's code is returned as it is and ends the wait, where silence would have given a
  // time-out.
  EXPECT_EQ(HX_SendMessage(link, "A", "", "", nullptr, 0), 2504);
  error.join();
  EXPECT_EQ(Port(link)->Link().Result(), 0) << "the command result is not the message's";
}

class InboxExports : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    link = Open();
    window = hx::CreateMsgWindow();
  }
  void TearDown() override {
    // The base fixture comes down first, while the window still exists, because tests here finish
    // with the window registered at a port.
    PortTest::TearDown();
    hx::DestroyMsgWindow(window);
  }
  // A terminal's message of the given packets, in the given order.
  void Arrive(int32_t on, const std::vector<uint8_t>& record, std::vector<int> order, size_t block = 1024) {
    // The block size is a parameter so that a test can move the packet borders inside the record.
    // A record is at least 43 bytes long, so there is always a first packet.
    std::vector<std::vector<uint8_t>> parts;
    for (size_t off = 0; off < record.size(); off += block)
      parts.emplace_back(record.begin() + off, record.begin() + std::min(record.size(), off + block));
    // Sequence numbers count from 1, and the total is sent with each packet whatever the order.
    for (int s : order)
      fake.Receive(on, Data(22, parts[s - 1], static_cast<uint32_t>(parts.size()), static_cast<uint32_t>(s)));
    Barrier(on);
  }
  static std::vector<uint8_t> Record(const char* t1, const std::string& data) {
    return hx::EncodeMessageRecord(1, t1, "B", "third", data.data(), static_cast<int32_t>(data.size()));
  }
  // The next notification: slot, or -1 when none came.
  intptr_t Notified(uintptr_t* from = nullptr, int32_t ms = 1000) {
    uint32_t msg = 0;
    uintptr_t wp = 0;
    intptr_t lp = 0;
    // Also the way to show that nothing came: with a short wait, -1 is the expected answer.
    if (hx::GetMsg(window, ms, &msg, &wp, &lp) != 1) return -1;
    EXPECT_EQ(msg, 0x8001u);
    // The notice carries the port's handle, which is what lets one window serve several ports.
    if (from) *from = wp;
    return lp;
  }
  int32_t link = 0;
  HXWND window = nullptr;
  int32_t kind = -1;
  char t1[5] = {}, t2[5] = {}, t3[15] = {}, data[2958] = {};
};

TEST_F(InboxExports, RegistrationRulesThroughTheExports) {
  EXPECT_EQ(HX_MSGRegister(link, nullptr), HX_ERR_INVALID_ARG);
  EXPECT_EQ(HX_MSGRegister(link, window), 0);
  // Registering the same window again is refused as well; it has to be unregistered first.
  EXPECT_EQ(HX_MSGRegister(link, window), HX_ERR_ALREADY_REGISTERED);
  EXPECT_EQ(HX_MSGUnRegister(link), 0);
  EXPECT_EQ(HX_MSGUnRegister(link), 0) << "also when none is registered";
  EXPECT_EQ(HX_MSGRegister(link, window), 0);
  EXPECT_EQ(HX_MSGRegister(0x7777, window), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_MSGGetData(0x7777, &kind, t1, t2, t3, data), HX_ERR_NO_PORT);
}

TEST_F(InboxExports, OneNotificationPerCompleteMessageAlsoOutOfOrder) {
  ASSERT_EQ(HX_MSGRegister(link, window), 0);
  // 43 + 2500 = 2543 bytes, cut into 1024, 1024 and 495.
  const auto big = Record("OOO", std::string(2500, 'm'));  // three packets
  // With packet 3 early the message is complete only when packet 2 arrives, and that is when its
  // one notice is posted.
  Arrive(link, big, {1, 3, 2});
  uintptr_t from = 0;
  EXPECT_EQ(Notified(&from), 0);
  EXPECT_EQ(from, static_cast<uintptr_t>(link));
  EXPECT_EQ(Notified(nullptr, 30), -1) << "once";
  Arrive(link, Record("ONE", "x"), {1});
  EXPECT_EQ(Notified(), 1);

  // Taking slot 0 by index leaves slot 1 alone, so the most recent message is still there for the
  // next call.
  ASSERT_EQ(HX_MSGGetDataEx(link, &kind, t1, t2, t3, data, 0), 0);
  EXPECT_STREQ(t1, "OOO");
  EXPECT_STREQ(t2, "B");
  EXPECT_STREQ(t3, "third");
  EXPECT_EQ(std::string(data), std::string(2500, 'm'));
  ASSERT_EQ(HX_MSGGetData(link, &kind, t1, t2, t3, data), 0);
  EXPECT_STREQ(t1, "ONE");
  EXPECT_EQ(HX_MSGGetData(link, &kind, t1, t2, t3, data), HX_ERR_NO_DATA) << "read once";
  // Slots run from 0 to 99; both calls ask for one just outside.
  EXPECT_EQ(HX_MSGGetDataEx(link, &kind, t1, t2, t3, data, 100), HX_ERR_INVALID_ARG);
  EXPECT_EQ(HX_MSGGetDataEx(link, &kind, t1, t2, t3, data, -1), HX_ERR_INVALID_ARG);
}

TEST_F(InboxExports, ARecordLongerThanItsSlotIsKeptCutAndReadWith2806) {
  ASSERT_EQ(HX_MSGRegister(link, window), 0);
  // Together with the 43 bytes before the data the record is 3100 bytes long, 100 more than a slot
  // holds, so 2957 data bytes remain.
  std::string bytes(3100 - 43, 0);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  // In order and out of order, in packets of 1024 bytes and of 1000.
  const std::pair<std::vector<int>, size_t> cases[] = {{{1, 2, 3, 4}, 1024}, {{1, 4, 3, 2}, 1000}};
  // Both splits give four packets. At 1024 the slot's end falls inside packet 3; at 1000 it falls
  // exactly after it, so packet 4 lies wholly beyond the slot, and it also arrives early.
  for (const auto& [order, block] : cases) {
    SCOPED_TRACE(block);
    Arrive(link, Record("LONG", bytes), order, block);
    const intptr_t slot = Notified();
    ASSERT_GE(slot, 0) << "announced as any message";
    // Filled with 'x' so the text can end at 2957 characters only if the call writes the
    // terminator.
    std::memset(data, 'x', sizeof data);
    // The length field still says 3057, more than the buffer takes, so the read reports the cut
    // while delivering what was kept.
    ASSERT_EQ(HX_MSGGetDataEx(link, &kind, t1, t2, t3, data, static_cast<int32_t>(slot)), HX_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(kind, 1);
    EXPECT_STREQ(t1, "LONG");
    EXPECT_STREQ(t2, "B");
    EXPECT_STREQ(t3, "third");
    EXPECT_EQ(std::string(data), bytes.substr(0, 2957));
    EXPECT_EQ(HX_MSGGetDataEx(link, &kind, t1, t2, t3, data, static_cast<int32_t>(slot)), HX_ERR_NO_DATA)
        << "delivered once";
  }
}

TEST_F(InboxExports, APortHoldsNoSlotMemoryUntilItsFirstMessage) {
  EXPECT_EQ(Port(link)->Inbox().HeldBytes(), 0u);
  EXPECT_EQ(HX_MSGGetData(link, &kind, t1, t2, t3, data), HX_ERR_NO_DATA);
  // The kind was -1 before, so the call writes 0 even though there is nothing to read.
  EXPECT_EQ(kind, 0);
  Arrive(link, Record("A", "x"), {1});
  EXPECT_GT(Port(link)->Inbox().HeldBytes(), 0u);
}

TEST_F(InboxExports, TakingAMessageOutWhileTheNextIsAssembledLosesNeither) {
  // No window is registered in this test: messages are stored and readable without one.
  Arrive(link, Record("OLD", "first"), {1});
  const auto next = Record("NEW", std::string(2500, 'n'));
  std::vector<std::vector<uint8_t>> parts;
  for (size_t off = 0; off < next.size(); off += 1024)
    parts.emplace_back(next.begin() + off, next.begin() + std::min(next.size(), off + 1024));
  fake.Receive(link, Data(22, parts[0], 3, 1));
  fake.Receive(link, Data(22, parts[2], 3, 3));  // early: waits for packet 2
  // The new message now has packet 1 in place and packet 3 waiting. The read of slot 0 must
  // neither return it nor disturb it.
  Barrier(link);
  ASSERT_EQ(HX_MSGGetDataEx(link, &kind, t1, t2, t3, data, 0), 0);
  EXPECT_STREQ(t1, "OLD");
  fake.Receive(link, Data(22, parts[1], 3, 2));
  Barrier(link);
  // The finished message went to slot 1, so emptying slot 0 in between did not move the ring.
  ASSERT_EQ(HX_MSGGetDataEx(link, &kind, t1, t2, t3, data, 1), 0);
  EXPECT_STREQ(t1, "NEW");
  EXPECT_EQ(std::string(data), std::string(2500, 'n'));
}

class InboxWifi : public InboxExports {
 protected:
  void SetUp() override {
    // Goes to the base fixture directly, since InboxExports::SetUp would open a port that is not
    // wanted here. The window therefore has to be created again, and link stays 0: the tests use
    // the terminals' handles.
    PortTest::SetUp();
    window = hx::CreateMsgWindow();
    ASSERT_EQ(HX_OpenPort(3, 5555, 0, 0, 0, 0, 0, 0, 0), hx::kWifiListenerHandle);
    fake.Accept(0x9101, "10.0.0.1");
    fake.Accept(0x9102, "10.0.0.2");
    // Terminals are listed some time after Accept, so SetUp waits for both before any test uses
    // their handles.
    for (int i = 0; i < 20000 && HXX_ListWifiTerminals(nullptr, nullptr, 0) != 2; ++i) hx::SleepMs(1);
    ASSERT_EQ(HXX_ListWifiTerminals(nullptr, nullptr, 0), 2);
  }
};

TEST_F(InboxWifi, TwoTerminalsSendingAtOnceFillTheirOwnInboxes) {
  ASSERT_EQ(HX_MSGRegister(0x9101, window), 0);
  ASSERT_EQ(HX_MSGRegister(0x9102, window), 0);
  constexpr int kEach = 20;
  auto send = [&](int32_t on, const char* tag) {
    // Message i is 1500 times one letter, 'a' for 0 up to 't' for 19, so a lost, swapped or mixed
    // message shows in its text. Each record takes two packets.
    for (int i = 0; i < kEach; ++i) Arrive(on, Record(tag, std::string(1500, static_cast<char>('a' + i))), {1, 2});
  };
  std::thread a(send, 0x9101, "T1"), b(send, 0x9102, "T2");
  a.join();
  b.join();
  int from1 = 0, from2 = 0;
  uintptr_t from = 0;
  // Notices of both ports arrive mixed in one window, and 200 ms without a new one ends the loop.
  for (intptr_t slot; (slot = Notified(&from, 200)) >= 0;) {
    ASSERT_EQ(HX_MSGGetDataEx(static_cast<int32_t>(from), &kind, t1, t2, t3, data, static_cast<int32_t>(slot)), 0);
    EXPECT_STREQ(t1, from == 0x9101 ? "T1" : "T2") << "each terminal's messages in its own port's inbox";
    const int n = from == 0x9101 ? from1++ : from2++;
    // Twenty messages do not wrap a ring of 100, so the slot equals the number of messages seen so
    // far from that terminal.
    EXPECT_EQ(slot, n);
    EXPECT_EQ(std::string(data), std::string(1500, static_cast<char>('a' + n)));
  }
  EXPECT_EQ(from1, kEach);
  EXPECT_EQ(from2, kEach);
}

TEST_F(InboxWifi, UnregisteringTheListenerUnregistersEveryAcceptedTerminal) {
  ASSERT_EQ(HX_MSGRegister(0x9101, window), 0);
  ASSERT_EQ(HX_MSGRegister(0x9102, window), 0);
  // The listener's handle had no window registered itself; the call reaches the terminals accepted
  // through it.
  EXPECT_EQ(HX_MSGUnRegister(hx::kWifiListenerHandle), 0);
  EXPECT_EQ(HX_MSGRegister(0x9101, window), 0) << "free to register again";
  EXPECT_EQ(HX_MSGRegister(0x9102, window), 0);
  EXPECT_EQ(HX_MSGUnRegister(0x9101), 0);
  // After 0x9101 was unregistered, 0x9102 still refuses a second registration, which shows that
  // its window stayed in place.
  EXPECT_EQ(HX_MSGRegister(0x9102, window), HX_ERR_ALREADY_REGISTERED) << "one port's unregistering is its own";
}

}  // namespace
}  // namespace hxtest
