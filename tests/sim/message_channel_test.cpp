// The simulated terminal's messages and channels: what the host sends on 22
// and on the channels, fed as packets built by the library's packet code, and
// what the terminal sends of its own accord, taken from its outbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "sim/terminal.h"
#include "tests/sim/sim_fixture.h"

namespace {

using simtest::Payload;

// Both helpers read straight from the 17-byte packet header, the packet count at byte 8 and this
// packet's number at byte 12. Numbers start at 1, so the second of three packets gives Seq 2 and
// Total 3. The vector must hold at least 16 bytes, because nothing is checked here.
uint32_t Seq(const std::vector<uint8_t>& p) { return hx::GetU32(p.data() + 12); }
uint32_t Total(const std::vector<uint8_t>& p) { return hx::GetU32(p.data() + 8); }

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // The step is odd, so 256 bytes in a row take every value once: 5, 18, 31 and so on, wrapping at
  // 256.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + 5);
  return v;
}

// The record as the host builds it: kind, texts in bytes 1, 13 and 25, length, data.
std::vector<uint8_t> HostRecord(uint8_t kind, const std::vector<uint8_t>& data) {
  // Starting from 43 zero bytes pads the short texts with zeros. The text fields are 12, 12 and 14
  // bytes wide, and the length fills bytes 39 to 42, so the data begins at 43.
  std::vector<uint8_t> r(43, 0);
  r[0] = kind;
  std::memcpy(r.data() + 1, "AB", 2);
  std::memcpy(r.data() + 13, "CD", 2);
  std::memcpy(r.data() + 25, "LONG TEXT", 9);
  hx::PutU32(r.data() + 39, static_cast<uint32_t>(data.size()));
  // Resized and copied: GCC 12 warns falsely (-Warray-bounds) on an insert at the end in -O3.
  r.resize(43 + data.size());
  std::copy(data.begin(), data.end(), r.begin() + 43);
  return r;
}

// Drives the terminal directly, with no link or thread between: Handle takes one host packet and
// returns the answer, while TakeDue empties the outbox of what the terminal sends unasked. The
// outbox tests call Attach first, because the traffic plan runs from the start of a link.
class SimMessages : public ::testing::Test {
 protected:
  void SetUp() override { Reset({}, {}); }
  // Replaces the terminal with a new one over the same directory, so fault counts, received lists
  // and the shuffle start afresh. A test that wants its own plans calls this before anything else,
  // and must attach again afterwards.
  void Reset(hxsim::FaultPlan faults, hxsim::TrafficPlan traffic) {
    hxsim::TerminalConfig cfg;
    cfg.root = dir_.path();
    cfg.faults = faults;
    cfg.traffic = traffic;
    term_ = std::make_unique<hxsim::Terminal>(cfg);
    ASSERT_TRUE(term_->Prepare(nullptr));
  }
  // Status of the one acknowledgement of a packet (-1 for anything else).
  int Ack(const std::vector<uint8_t>& packet) {
    // An acknowledgement is the 17-byte header and one status byte, 18 in all. A refusal has the
    // same form with a status other than 0. Since a status byte lies between 0 and 255, the -1 for
    // any other answer can't be confused with one.
    const auto a = term_->Handle(packet.data(), packet.size());
    if (a.packets.size() != 1 || a.packets[0].size() != 18 || a.packets[0][2] != hx::kClassAck) return -1;
    // The acknowledgement has to repeat the code, number and total of its packet, which tie it to
    // that packet.
    EXPECT_EQ(a.packets[0][3], packet[3]);
    EXPECT_EQ(Seq(a.packets[0]), Seq(packet));
    EXPECT_EQ(Total(a.packets[0]), Total(packet));
    return a.packets[0][17];
  }
  // Goes on after a refusal, so the result has one status per packet, in sending order.
  std::vector<int> AckAll(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<int> s;
    for (const auto& p : packets) s.push_back(Ack(p));
    return s;
  }
  // What is due within ms, packets in the order they go out.
  std::vector<std::vector<uint8_t>> DueWithin(int ms) {
    std::vector<std::vector<uint8_t>> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Waits out the full time even when the expected packets are already there, so that one packet
    // too many is caught as well.
    while (std::chrono::steady_clock::now() < end) {
      for (auto& p : term_->TakeDue().packets) out.push_back(std::move(p));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A last look after the deadline picks up what fell due during the final sleep.
    for (auto& p : term_->TakeDue().packets) out.push_back(std::move(p));
    return out;
  }
  // Strips the headers and joins the payloads in the order given, not by sequence number, so
  // blocks that came out of order would show up in a comparison.
  static std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<uint8_t> all;
    for (const auto& p : packets) {
      const auto pl = Payload(p);
      all.insert(all.end(), pl.begin(), pl.end());
    }
    return all;
  }

  simtest::TempDir dir_;
  std::unique_ptr<hxsim::Terminal> term_;
  const int session_ = 0;  // an attached "session" for the outbox tests
};

TEST_F(SimMessages, HostMessagesAndScannerInputAreAcknowledgedPacketByPacket) {
  struct Case {
    uint8_t kind;
    size_t n;
    size_t packets;
  };
  // A packet carries up to 1024 payload bytes and the record head takes 43. So 981 data bytes just
  // fill one packet, 982 need a second, and 2047 make 2090 bytes, sent as 1024, 1024 and 42.
  for (const Case c : {Case{1, 0, 1}, Case{1, 100, 1}, Case{0, 981, 1}, Case{0, 982, 2}, Case{0, 2047, 3}}) {
    const auto record = HostRecord(c.kind, Pattern(c.n));
    const auto packets = hx::BuildMessage(22, record.data(), record.size());
    ASSERT_EQ(packets.size(), c.packets);
    EXPECT_EQ(AckAll(packets), std::vector<int>(c.packets, 0)) << c.n;
    ASSERT_FALSE(term_->ReceivedMessages().empty());
    // The record joins the list once its last packet is acknowledged, so the newest entry must be
    // the one just sent.
    EXPECT_EQ(term_->ReceivedMessages().back(), record) << c.n;
  }
  EXPECT_EQ(term_->ReceivedMessages().size(), 5u);
}

TEST_F(SimMessages, MisshapenHostMessagesAreRefusedAndKeptOutOfTheList) {
  // 2090 bytes, so three packets.
  const auto record = HostRecord(0, Pattern(2047));
  auto packets = hx::BuildMessage(22, record.data(), record.size());
  auto wrongTotal = hx::BuildMessage(22, record.data(), 1024);  // says 2047 data bytes in one packet
  // Only 981 data bytes follow the head although the length field says 2047, and the total of 1
  // leaves no packet to bring the rest.
  EXPECT_EQ(Ack(wrongTotal[0]), hxsim::kStatusBadRequest);
  const std::vector<uint8_t> shortHead(20, 1);
  // 20 bytes can't hold the 43-byte record head.
  EXPECT_EQ(Ack(hx::BuildPacket(22, shortHead.data(), shortHead.size())), hxsim::kStatusBadRequest);
  EXPECT_EQ(Ack(packets[1]), hxsim::kStatusBadRequest);  // no first packet
  EXPECT_EQ(Ack(packets[0]), 0);
  // Packet 3 arrives while 2 is expected. The refusal doesn't discard packet 1, which is why
  // packet 2 is still taken next.
  EXPECT_EQ(Ack(packets[2]), hxsim::kStatusBadRequest);  // a gap
  EXPECT_EQ(Ack(packets[1]), 0);
  // A host that missed the acknowledgement sends again. The packet is acknowledged once more but
  // its bytes aren't added twice, as the comparison with the record at the end shows.
  EXPECT_EQ(Ack(packets[1]), 0);  // a resend
  EXPECT_EQ(Ack(packets[2]), 0);
  ASSERT_EQ(term_->ReceivedMessages().size(), 1u);
  EXPECT_EQ(term_->ReceivedMessages()[0], record);
}

TEST_F(SimMessages, AChosenPacketIsRefusedThenTakenWhenSentAgain) {
  hxsim::FaultPlan f;
  // The first entry answers packet 2 of code 22 with status 5 one time, the second answers packet
  // 1 of code 161 with status 9 one time.
  f.refusePackets = {{22, 2, 5, 1}, {161, 1, 9, 1}};
  Reset(f, {});
  const auto record = HostRecord(0, Pattern(1500));
  const auto packets = hx::BuildMessage(22, record.data(), record.size());
  EXPECT_EQ(AckAll(packets), (std::vector<int>{0, 5}));
  EXPECT_TRUE(term_->ReceivedMessages().empty());
  // Only the refused packet is sent again. The terminal has kept packet 1, so this completes the
  // record.
  EXPECT_EQ(Ack(packets[1]), 0);
  ASSERT_EQ(term_->ReceivedMessages().size(), 1u);
  EXPECT_EQ(term_->ReceivedMessages()[0], record);

  const auto data = Pattern(10);
  const auto chan = hx::BuildPacket(161, data.data(), data.size());
  EXPECT_EQ(Ack(chan), 9);
  // A refused packet leaves nothing in the channel's list, so the resend gives one entry and not
  // two.
  EXPECT_TRUE(term_->ChannelReceived(161).empty());
  EXPECT_EQ(Ack(chan), 0);
  EXPECT_EQ(term_->ChannelReceived(161).size(), 1u);
}

TEST_F(SimMessages, TerminalMessagesCarryTheRecordInNumberedBlocks) {
  term_->Attach(&session_, nullptr);
  hxsim::MessageSpec m;
  m.kind = 7;
  m.text1 = "ABCD";
  m.text2 = "EFGHIJKLMNOP";  // all 12 bytes of the field
  m.text3 = "FOURTEEN CHARS";
  m.data = Pattern(2000);
  term_->SendMessage(m);
  const auto out = term_->TakeDue().packets;
  ASSERT_EQ(out.size(), 2u);  // 2043 bytes
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i][2], hx::kClassData);
    EXPECT_EQ(out[i][3], 22);
    EXPECT_EQ(Total(out[i]), 2u);
    EXPECT_EQ(Seq(out[i]), i + 1);
  }
  // 2043 bytes split into a full block of 1024 and the remaining 1019, each behind its own 17-byte
  // header.
  EXPECT_EQ(out[0].size(), 17u + 1024);
  EXPECT_EQ(out[1].size(), 17u + 1019);
  const auto rec = Joined(out);
  EXPECT_EQ(rec[0], 7);
  // Short texts are filled up with zeros, while a text as wide as its field has no ending zero, so
  // a reader must go by the field width.
  EXPECT_EQ(std::string(rec.begin() + 1, rec.begin() + 13), "ABCD" + std::string(8, '\0'));
  EXPECT_EQ(std::string(rec.begin() + 13, rec.begin() + 25), "EFGHIJKLMNOP");
  EXPECT_EQ(std::string(rec.begin() + 25, rec.begin() + 39), "FOURTEEN CHARS");
  EXPECT_EQ(hx::GetU32(rec.data() + 39), 2000u);
  EXPECT_EQ(std::vector<uint8_t>(rec.begin() + 43, rec.end()), m.data);

  // A record can lie about its length; an empty one is 43 bytes in one packet.
  hxsim::MessageSpec lie;
  lie.text1 = "X";
  // Replaces the length written at byte 39 but adds no data. The first message left it unset and
  // carried its true size, 2000.
  lie.declaredLength = 5000;
  term_->SendMessage(lie);
  const auto one = term_->TakeDue().packets;
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].size(), 17u + 43);
  EXPECT_EQ(hx::GetU32(one[0].data() + 17 + 39), 5000u);
}

TEST_F(SimMessages, ShuffledMessagesReplayWithTheSeed) {
  hxsim::FaultPlan f;
  f.reorder = true;
  f.multiPacketCommands = {22};
  f.seed = 5;
  hxsim::MessageSpec m;
  m.text1 = "R";
  m.data = Pattern(2900);
  // Each call builds a new terminal, which starts the shuffle from the seed again. The outbox is
  // emptied after each message, so every group of three numbers belongs to one message.
  auto order = [&] {
    Reset(f, {});
    term_->Attach(&session_, nullptr);
    std::vector<uint32_t> seqs;
    for (int k = 0; k < 4; ++k) {
      term_->SendMessage(m);
      for (const auto& p : term_->TakeDue().packets) seqs.push_back(Seq(p));
    }
    return seqs;
  };
  const auto first = order();
  EXPECT_EQ(order(), first);
  // 2943 bytes make three packets per message, and four messages make twelve.
  ASSERT_EQ(first.size(), 12u);
  // Plain order throughout would mean that nothing was shuffled, and then the equality of the two
  // runs would prove little.
  EXPECT_NE(first, (std::vector<uint32_t>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
}

TEST_F(SimMessages, TimedMessagesAreNumberedAndStopAtTheirCount) {
  hxsim::TrafficPlan t;
  t.messageEveryMs = 40;
  t.messageCount = 3;
  t.timedMessage.text1 = "TICK";
  Reset({}, t);
  EXPECT_EQ(term_->MsUntilDue(), -1);  // nothing before a link
  term_->Attach(&session_, nullptr);
  // The first message is due one interval after the link starts, not at once. The lower bound of
  // 20 leaves room for a slow machine.
  const int32_t wait = term_->MsUntilDue();
  EXPECT_GT(wait, 20);
  EXPECT_LE(wait, 40);
  // Three messages need about 120 ms, and a fourth would fall due at 160, well inside the wait.
  const auto out = DueWithin(300);
  ASSERT_EQ(out.size(), 3u);
  // The third text, left empty in the plan, carries the number. It sits at byte 25 of the record,
  // and the string ends at the zero padding of the field.
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out[i].data()) + 17 + 25), "MSG " + std::to_string(i + 1));
  EXPECT_EQ(term_->MsUntilDue(), -1);
}

TEST_F(SimMessages, ScriptsRunFromTheLinkStartAndTheLinkEndDropsWhatIsLeft) {
  std::vector<hxsim::ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(
      hxsim::ParseScript("# greeting\n0 msg HI - - hello there\r\n\n30 chan 176 @2000\n20 msg:0 A B C\n"
                         "100000 msg LATE - -\n",
                         &steps, &error))
      << error;
  // The comment and the blank line with its carriage return make no step. A lone "-" stands for an
  // empty text, and what follows the third text is data, spaces included.
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].message.text1, "HI");
  EXPECT_EQ(steps[0].message.text2, "");
  EXPECT_EQ(std::string(steps[0].message.data.begin(), steps[0].message.data.end()), "hello there");
  EXPECT_EQ(steps[1].code, 176);
  EXPECT_EQ(steps[1].data.size(), 2000u);
  // The data made for @2000 repeats the alphabet, so byte 26 is 'A' again.
  EXPECT_EQ(steps[1].data[26], 'A');
  EXPECT_EQ(steps[2].message.kind, 0);

  hxsim::TrafficPlan t;
  t.script = steps;
  Reset({}, t);
  term_->Attach(&session_, nullptr);
  const auto out = DueWithin(150);
  ASSERT_EQ(out.size(), 4u);  // one message, two broadcast packets, one message
  EXPECT_EQ(out[0][3], 22);
  EXPECT_EQ(out[1][3], 176);
  // The step marked 20 goes out after the one marked 30: steps keep the order of the script.
  EXPECT_EQ(out[2][3], 176);
  EXPECT_EQ(out[3][3], 22);
  EXPECT_EQ(out[3][17], 0);
  // The step at 100000 is still waiting here, and ending the link drops it.
  EXPECT_GE(term_->MsUntilDue(), 0);
  term_->Detach(&session_);
  EXPECT_EQ(term_->MsUntilDue(), -1);

  // In turn: a time that isn't a number, a missing text, two codes that aren't channels, an
  // unknown verb, and a kind too large for a byte.
  for (const char* bad :
       {"x msg A B C", "10 msg A B", "10 chan 170 X", "10 chan 22 X", "10 fly A B C", "10 msg:300 A B C"}) {
    EXPECT_FALSE(hxsim::ParseScript(std::string("# ok\n") + bad, &steps, &error)) << bad;
    EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
  }
}

TEST_F(SimMessages, ChannelsAcknowledgeKeepAndAnswer) {
  hxsim::TrafficPlan t;
  t.echoChannels = true;
  t.channelReplies[165] = std::vector<uint8_t>(100, 'R');
  hxsim::FaultPlan f;
  f.refuse[160] = 7;
  Reset(f, t);
  term_->Attach(&session_, nullptr);

  const auto data = Pattern(2500);
  const auto packets = hx::BuildMessage(161, data.data(), data.size());
  // Channel data has no record head: 2500 bytes travel as 1024, 1024 and 452, and are kept as one
  // entry.
  EXPECT_EQ(AckAll(packets), (std::vector<int>{0, 0, 0}));
  ASSERT_EQ(term_->ChannelReceived(161).size(), 1u);
  EXPECT_EQ(term_->ChannelReceived(161)[0], data);
  auto back = term_->TakeDue().packets;  // the echo, after the last acknowledgement
  ASSERT_EQ(back.size(), 3u);
  for (const auto& p : back) EXPECT_EQ(p[3], 161);
  EXPECT_EQ(Joined(back), data);

  const std::vector<uint8_t> small = {1, 2, 3};
  EXPECT_EQ(Ack(hx::BuildPacket(165, small.data(), small.size())), 0);
  back = term_->TakeDue().packets;
  ASSERT_EQ(back.size(), 1u);
  // Echoing is on for this channel too, yet just the fixed reply comes back: it takes the place of
  // the echo.
  EXPECT_EQ(Joined(back), std::vector<uint8_t>(100, 'R'));

  EXPECT_EQ(Ack(hx::BuildPacket(160, small.data(), small.size())), 7);
  EXPECT_TRUE(term_->ChannelReceived(160).empty());
  // Refused data is neither kept nor echoed.
  EXPECT_TRUE(term_->TakeDue().packets.empty());

  // On request, on any channel code and nothing else.
  EXPECT_TRUE(term_->SendChannelData(176, Pattern(1025)));
  back = term_->TakeDue().packets;
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1][3], 176);
  EXPECT_EQ(Total(back[1]), 2u);
  EXPECT_FALSE(term_->SendChannelData(22, small));
  EXPECT_FALSE(term_->SendChannelData(169, small));
}

}  // namespace
