// The channel exchange behind HX_MakeTrans: sending and its acknowledgement,
// receiving on a named channel and whatever arrived last, the library-wide
// channel state, the sender address and addressing WiFi terminals.
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "protocol/timing.h"
#include "support/port_fixture.h"

namespace hxtest {
namespace {

// Runs HX_MakeTrans in both directions against a fake driver that records what is sent and plays
// the terminal. Send calls it in mode 1 and relies on AckChannels for an answer; without that the
// terminal stays silent. Arrive feeds packets in, and the tests then read in mode 0, either naming
// a channel or passing command 0 for whatever arrived last. Part of the receive state belongs to
// the library and outlives a port, which is why SetUp opens a port and then drains it. TransWifi
// replaces the port with a WiFi listener whose terminals have handles of their own.
class Trans : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    link = Open();
    Drain();
  }
  // Library-wide channel state left by an earlier test is taken out.
  void Drain() {
    for (;;) {
      int32_t cmd = 0, len = sizeof buf;
      // Command 0 does not wait when nothing has arrived, so an already empty state costs no time
      // here. Any non-zero result ends the loop.
      if (HX_MakeTrans(link, &cmd, 0, buf, &len, nullptr) != 0) break;
    }
  }
  // The terminal acknowledges the last packet of each channel message with status.
  void AckChannels(uint8_t status) {
    Answer([status](const hx::PacketHeader& h, const std::vector<uint8_t>&) {
      // A 2500-byte message goes out as three packets and gets one acknowledgement, for packet 3
      // of 3. The empty vector means no answer.
      if (h.command < 160 || h.sequence != h.total) return std::vector<uint8_t>{};
      return Ack(h.command, status, h.total, h.sequence);
    });
  }
  int32_t Send(int32_t command, const std::string& bytes, int32_t on = 0, const char* address = nullptr) {
    int32_t cmd = command, len = static_cast<int32_t>(bytes.size());
    std::vector<char> addr(20, 0);
    // At most 19 characters go into 20 zeroed bytes, so the address stays terminated whatever its
    // length.
    if (address) std::strncpy(addr.data(), address, 19);
    // The cast is needed because the same parameter is the output buffer when receiving.
    return HX_MakeTrans(on ? on : link, &cmd, 1, const_cast<char*>(bytes.data()), &len, addr.data());
  }
  // Packets of a terminal's channel message, one read each.
  // Without barrier the caller waits for the data itself (the barrier's own
  // read would replace the sender address).
  void Arrive(int32_t on, uint8_t code, const std::string& bytes, std::vector<int> order, const std::string& from = "",
              bool barrier = true) {
    std::vector<std::string> parts;
    // The second condition lets an empty message still produce one packet, with no data. 2500
    // bytes give blocks of 1024, 1024 and 452.
    for (size_t off = 0; off < bytes.size() || parts.empty(); off += 1024) parts.push_back(bytes.substr(off, 1024));
    // The order holds sequence numbers counted from 1, hence the s - 1; the total stays the full
    // packet count whatever the order.
    for (int s : order)
      fake.Receive(on,
                   Data(code, std::vector<uint8_t>(parts[s - 1].begin(), parts[s - 1].end()),
                        static_cast<uint32_t>(parts.size()), static_cast<uint32_t>(s)),
                   from);
    if (barrier) Barrier(on);
  }
  int32_t link = 0;
  char buf[8192] = {};
};

TEST_F(Trans, SendingCutsBlocksPacesThemAndMapsTheAcknowledgement) {
  // Each pair is the status the terminal answers with and the result expected: 1 is turned into
  // the no-data error, 7 comes through unchanged.
  const std::pair<uint8_t, int32_t> cases[] = {{0, 0}, {1, HX_ERR_NO_DATA}, {7, 7}};
  for (auto [status, result] : cases) {
    AckChannels(status);
    // Cleared on each round, since the lengths and the purge count below must cover one send.
    fake.ClearCalls();
    EXPECT_EQ(Send(160, std::string(2500, 'c')), result) << int(status);
    std::vector<size_t> lengths;
    for (auto& c : fake.Calls())
      if (c.fn == "SendPacket") lengths.push_back(c.data.size());
    // 2500 bytes split into 1024 + 1024 + 452, and each packet adds a 17-byte header: 1041, 1041
    // and 469.
    EXPECT_EQ(lengths, (std::vector<size_t>{1041, 1041, 469}));
    EXPECT_EQ(fake.Count("PurgeErrStat"), 1);
  }
  AckChannels(0);
  EXPECT_EQ(Send(176, "to all"), 0) << "broadcast";
}

TEST_F(Trans, SendingArgumentErrors) {
  EXPECT_EQ(Send(160, ""), HX_ERR_INVALID_ARG);
  // 170 lies between accepted codes and 159 just below the first one, so the check can't be a
  // simple range from 160 to 176.
  EXPECT_EQ(Send(170, "x"), HX_ERR_INVALID_ARG);
  EXPECT_EQ(Send(159, "x"), HX_ERR_INVALID_ARG);
  EXPECT_EQ(fake.Count("SendPacket"), 0);
  EXPECT_EQ(fake.Count("PurgeErrStat"), 3) << "the purge comes before the checks";
}

TEST_F(Trans, EveryAcknowledgementWaitIsBoundedByTheChannelTime) {
  // No answer is installed in this test, so each send, the broadcast code 176 included, has to run
  // out its full wait.
  for (int32_t code : {162, 161, 176}) {
    const int64_t start = hx::MonotonicMs();
    EXPECT_EQ(Send(code, "x"), HX_ERR_TIMEOUT) << code;
    EXPECT_GE(hx::MonotonicMs() - start, hx::WaitMs(hx::Wait::Channel)) << code;
  }
}

TEST_F(Trans, SinglePacketChannelGivesACutCopyWithTheFullLength) {
  Arrive(link, 165, std::string(100, 'p'), {1});
  // A single-packet channel treats a short buffer as success: 50 bytes are copied and the length
  // comes back as 100, which tells the caller that data was cut. An assembled channel reports an
  // error instead and gives the copied length.
  int32_t cmd = 165, len = 50;
  // No terminator is expected from the call. With the buffer zeroed, the string comparison ends
  // after exactly the bytes that were copied.
  std::memset(buf, 0, sizeof buf);
  ASSERT_EQ(HX_MakeTrans(link, &cmd, 0, buf, &len, nullptr), 0);
  EXPECT_EQ(len, 100);
  EXPECT_EQ(std::string(buf), std::string(50, 'p'));
  cmd = 0;
  len = sizeof buf;
  EXPECT_EQ(HX_MakeTrans(link, &cmd, 0, buf, &len, nullptr), HX_ERR_NO_DATA) << "delivered once";
}

TEST_F(Trans, AssembledChannelLongerThanTheBufferGives2806) {
  std::string bytes(3000, 0);
  // 1024 is 39 * 26 + 10, so the letters do not line up at packet borders and swapped blocks would
  // show in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  // Packet 3 comes before packet 2 and has to be kept until the gap is filled.
  Arrive(link, 161, bytes, {1, 3, 2});
  int32_t cmd = 161, len = 1000;
  ASSERT_EQ(HX_MakeTrans(link, &cmd, 0, buf, &len, nullptr), HX_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 1000);
  EXPECT_EQ(std::string(buf, 1000), bytes.substr(0, 1000));
  EXPECT_EQ(cmd, 161);

  Arrive(link, 163, bytes, {1, 2, 3});
  cmd = 0;
  len = sizeof buf;
  // Command 0 is also an output: the call replaces it with the channel that delivered, 163 here.
  ASSERT_EQ(HX_MakeTrans(link, &cmd, 0, buf, &len, nullptr), 0) << "whatever arrived last";
  EXPECT_EQ(cmd, 163);
  EXPECT_EQ(len, 3000);
  EXPECT_EQ(std::string(buf, 3000), bytes);
}

TEST_F(Trans, ReceivingRulesWithNothingThere) {
  int32_t cmd = 0, len = sizeof buf;
  const int64_t start = hx::MonotonicMs();
  EXPECT_EQ(HX_MakeTrans(link, &cmd, 0, buf, &len, nullptr), HX_ERR_NO_DATA);
  // Asking for whatever arrived last returns without the channel wait; naming a channel, as the
  // next call does, waits for it in full.
  EXPECT_LT(hx::MonotonicMs() - start, hx::WaitMs(hx::Wait::Channel)) << "at once";
  cmd = 162;
  EXPECT_EQ(HX_MakeTrans(link, &cmd, 0, buf, &len, nullptr), HX_ERR_TIMEOUT);
  EXPECT_GE(hx::MonotonicMs() - start, hx::WaitMs(hx::Wait::Channel));
  // One above the broadcast code 176, so it is refused as an argument and not waited for.
  cmd = 177;
  EXPECT_EQ(HX_MakeTrans(link, &cmd, 0, buf, &len, nullptr), HX_ERR_INVALID_ARG);
}

TEST_F(Trans, ContinuationWithoutItsFirstPacketGives2812) {
  // Packet 2 of 3 with no packet 1 before it: there is no message to append to, and the read
  // reports that instead of a time-out.
  fake.Receive(link, Data(164, std::vector<uint8_t>(10, 1), 3, 2));
  Barrier(link);
  int32_t cmd = 164, len = sizeof buf;
  EXPECT_EQ(HX_MakeTrans(link, &cmd, 0, buf, &len, nullptr), HX_ERR_STATE_LOST);
}

TEST_F(Trans, AnEmptyMessageOnAnAssembledChannelIsDeliveredWithLengthZero) {
  // A length of zero can't stand for "nothing arrived" on these channels. Each code is tried both
  // by name and through command 0, since both ways have to see the empty message.
  for (uint8_t code : {161, 163, 164, 176}) {
    for (bool named : {true, false}) {
      SCOPED_TRACE(std::to_string(code) + (named ? " named" : " whatever arrived last"));
      fake.Receive(link, Data(code, {}, 1, 1));
      Barrier(link);
      int32_t cmd = named ? code : 0, len = sizeof buf;
      ASSERT_EQ(HX_MakeTrans(link, &cmd, 0, buf, &len, nullptr), 0);
      EXPECT_EQ(len, 0);
      EXPECT_EQ(cmd, code);
      cmd = code;
      len = sizeof buf;
      // Named reads wait, so this check costs one channel time-out per round, eight in all.
      EXPECT_EQ(HX_MakeTrans(link, &cmd, 0, buf, &len, nullptr), HX_ERR_TIMEOUT) << "delivered once";
    }
  }
}

TEST_F(Trans, WhateverArrivedLastOnAnotherPortIsBounded) {
  const int32_t other = Open();
  Arrive(other, 161, std::string(1500, 'o'), {1, 2});
  // The last value names 161, but this port's channel has nothing.
  int32_t cmd = 0, len = sizeof buf;
  EXPECT_EQ(HX_MakeTrans(link, &cmd, 0, buf, &len, nullptr), HX_ERR_TIMEOUT);
  cmd = 0;
  // The time-out on the first port did not use up the message or the library's last value, so the
  // port that received it still gets it through command 0.
  EXPECT_EQ(HX_MakeTrans(other, &cmd, 0, buf, &len, nullptr), 0);
  EXPECT_EQ(cmd, 161);
  EXPECT_EQ(len, 1500);
}

TEST_F(Trans, SenderAddressComesOutAndIsClearedByTheNextRead) {
  Arrive(link, 160, "from wifi", {1}, "10.1.2.3", false);
  int32_t cmd = 160, len = sizeof buf;
  char address[20] = {};
  ASSERT_EQ(HX_MakeTrans(link, &cmd, 0, buf, &len, address), 0);
  EXPECT_STREQ(address, "10.1.2.3");

  // A later read that brings no address leaves none behind.
  Arrive(link, 166, "from serial", {1}, "", false);
  // Zeroed so that any text found afterwards was written by this call and is not left from the
  // first read.
  std::memset(address, 0, sizeof address);
  cmd = 166;
  len = sizeof buf;
  ASSERT_EQ(HX_MakeTrans(link, &cmd, 0, buf, &len, address), 0);
  EXPECT_EQ(std::string(buf, len), "from serial");
  EXPECT_STREQ(address, "") << "not the earlier WiFi sender";
}

TEST_F(Trans, BroadcastDataIsLibraryWide) {
  Arrive(link, 176, std::string(2500, 'b'), {1, 3, 2});
  // Taken on another port: the broadcast is one for the library.
  const int32_t other = Open();
  int32_t cmd = 176, len = sizeof buf;
  // Unlike channel 161 above, which stays with the port it arrived on, 176 can be read through a
  // port that received nothing.
  ASSERT_EQ(HX_MakeTrans(other, &cmd, 0, buf, &len, nullptr), 0);
  EXPECT_EQ(len, 2500);
  EXPECT_EQ(std::string(buf, 2500), std::string(2500, 'b'));
}

class TransWifi : public Trans {
 protected:
  void SetUp() override {
    // Calls the base fixture and not Trans::SetUp, which would open a port of the other kind.
    // Nothing is drained either; the one test here that receives names its channel and its
    // terminal.
    PortTest::SetUp();
    ASSERT_EQ(HX_OpenPort(3, 5555, 0, 0, 0, 0, 0, 0, 0), hx::kWifiListenerHandle);
    link = hx::kWifiListenerHandle;
  }
  void WaitListed(int32_t n) {
    // Accepted terminals show up in the list some time after Accept, so the tests poll for the
    // count before using a handle. The limit of 20000 rounds keeps a missing terminal from hanging
    // the run.
    for (int i = 0; i < 20000 && HXX_ListWifiTerminals(nullptr, nullptr, 0) != n; ++i) hx::SleepMs(1);
    ASSERT_EQ(HXX_ListWifiTerminals(nullptr, nullptr, 0), n);
  }
};

TEST_F(TransWifi, EmptyTableIsSearchedThreeTimesThen2811) {
  const int64_t start = hx::MonotonicMs();
  EXPECT_EQ(Send(160, "x", 0, "10.0.0.9"), HX_ERR_ADDRESS_NOT_FOUND);
  // With no terminal listed, the search waits and looks again, three waits in all, before it gives
  // up and sends nothing.
  EXPECT_GE(hx::MonotonicMs() - start, 3 * hx::WaitMs(hx::Wait::AddressRetry));
  EXPECT_EQ(fake.Count("SendPacket"), 0);
}

TEST_F(TransWifi, AKnownAddressSelectsItsTerminalAnUnknownOneGives2811AtOnce) {
  fake.Accept(0x9101, "10.0.0.1");
  fake.Accept(0x9102, "10.0.0.2");
  WaitListed(2);
  AckChannels(0);
  // The handle is the listener's; the address alone picks terminal 0x9102.
  EXPECT_EQ(Send(162, "to two", hx::kWifiListenerHandle, "10.0.0.2"), 0);
  EXPECT_EQ(fake.Sent(0x9102).size(), 1u);
  EXPECT_TRUE(fake.Sent(0x9101).empty());
  const int64_t start = hx::MonotonicMs();
  // The handle belongs to a connected terminal, yet the unknown address wins: the call fails
  // instead of falling back to that handle.
  EXPECT_EQ(Send(162, "x", 0x9101, "10.0.0.3"), HX_ERR_ADDRESS_NOT_FOUND);
  // A table with entries is not searched again after a wait, so the time stays near or below one
  // retry; the 100 ms are slack for a busy machine.
  EXPECT_LT(hx::MonotonicMs() - start, hx::WaitMs(hx::Wait::AddressRetry) + 100);
}

TEST_F(TransWifi, TwoTerminalsSendingAtOnceKeepTheirOwnData) {
  fake.Accept(0x9101, "10.0.0.1");
  fake.Accept(0x9102, "10.0.0.2");
  WaitListed(2);
  // Different letters and lengths, so a packet assembled into the wrong terminal's message changes
  // both content and size.
  const std::string a(3000, 'A'), b(2500, 'B');
  std::thread ta([&] { Arrive(0x9101, 161, a, {1, 2, 3}, "10.0.0.1"); });
  std::thread tb([&] { Arrive(0x9102, 161, b, {1, 3, 2}, "10.0.0.2"); });
  ta.join();
  tb.join();
  int32_t cmd = 161, len = sizeof buf;
  ASSERT_EQ(HX_MakeTrans(0x9101, &cmd, 0, buf, &len, nullptr), 0);
  EXPECT_EQ(std::string(buf, len), a);
  cmd = 161;
  len = sizeof buf;
  ASSERT_EQ(HX_MakeTrans(0x9102, &cmd, 0, buf, &len, nullptr), 0);
  EXPECT_EQ(std::string(buf, len), b);
}

}  // namespace
}  // namespace hxtest
