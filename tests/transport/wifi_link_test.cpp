// The WiFi side of the transport over loopback TCP: the listener, accepted
// connections and their reports, the send buffer, receive buffering and
// link errors. Terminals are played by plain client sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include <stdlib.h>

#include "tests/transport/transport_helpers.h"

namespace {

using hxtt::Bytes;

class WifiLink : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = hxtt::OpenListener(t_, &port_);
    ASSERT_EQ(listener_, hx::kWifiListenerHandle);
  }
  void TearDown() override {
    for (int fd : clients_) hxtt::CloseSocket(fd);
  }

  // A terminal connects; returns its socket and the link the transport gave it.
  int Terminal(int32_t* link, uint32_t from = 0, int rcvbuf = 0) {
    const int fd = hxtt::Connect(port_, from, rcvbuf);
    clients_.push_back(fd);
    int32_t h = 0;
    char address[hx::kAddressLen];
    hxtt::WaitUntil([&] { return t_.GetWifiNewAccept(&h, address) == 0; });
    *link = h;
    return fd;
  }

  void CloseClient(int fd) {
    hxtt::CloseSocket(fd);
    std::erase(clients_, fd);
  }

  // Events outlive the transport, which may set them until its links are closed.
  hx::Event& NewEvent() { return events_.emplace_back(); }
  std::deque<hx::Event> events_;
  hxtt::Transport t_;
  int port_ = 0;
  int32_t listener_ = 0;
  std::vector<int> clients_;
};

TEST_F(WifiLink, ListenerRulesAndOpenErrors) {
  EXPECT_EQ(t_.OpenLink(hxt::kKindWifi, hxtt::FreePort(), static_cast<int32_t>(hxtt::kLoopback), 0), 0);
  EXPECT_EQ(t_.GetLinkErr(), hxt::kErrListenerExists);

  struct Case {
    int32_t kind, a;
    int32_t err;
  };
  for (const Case& c :
       {Case{3, 0, 2502}, Case{3, 65536, 2502}, Case{3, -1, 2502}, Case{9, 1, 2502}, Case{0, 1, 2502}}) {
    hxtt::Transport other;
    EXPECT_EQ(other.OpenLink(c.kind, c.a, static_cast<int32_t>(hxtt::kLoopback), 0), 0) << c.kind << "/" << c.a;
    EXPECT_EQ(other.GetLinkErr(), c.err) << c.kind << "/" << c.a;
  }
  {  // the port is taken by our listener
    hxtt::Transport other;
    EXPECT_EQ(other.OpenLink(3, port_, static_cast<int32_t>(hxtt::kLoopback), 0), 0);
    EXPECT_EQ(other.GetLinkErr(), hxt::kErrCannotOpen);
  }
  // The listener takes part in the calls the library makes for every port.
  hx::Event& ev = NewEvent();
  EXPECT_EQ(t_.SetReadEvent(listener_, &ev), 0);
  EXPECT_EQ(t_.PurgeErrStat(listener_), 0);
  int32_t cmd = -1;
  EXPECT_EQ(t_.GetCommunErrStat(listener_, &cmd), 0);
  const Bytes p = hxtt::Packet(1, 1, 1, 0, 0);
  EXPECT_EQ(t_.SendPacket(listener_, 17, p.data(), "", 2), hxt::kErrBadParameter);

  EXPECT_EQ(t_.CloseLink(listener_), 0);
  EXPECT_EQ(t_.CloseLink(listener_), hxt::kErrUnknownHandle);
  EXPECT_EQ(t_.SetReadEvent(listener_, &ev), hxt::kErrUnknownHandle);
  // The port is free again at once.
  EXPECT_EQ(t_.OpenLink(3, port_, static_cast<int32_t>(hxtt::kLoopback), 0), hx::kWifiListenerHandle);
}

TEST_F(WifiLink, DefaultTransportIsTheRealOne) {
  hx::ITransport& d = hxt::DefaultTransport();
  EXPECT_EQ(&d, &hxt::DefaultTransport());
  EXPECT_EQ(d.OpenLink(9, 0, 0, 0), 0);
  EXPECT_EQ(d.GetLinkErr(), hxt::kErrBadParameter) << "the stand-in transport would say 2501";
}

TEST_F(WifiLink, AcceptedConnectionCarriesBytesBothWays) {
  int32_t link = 0;
  const int fd = Terminal(&link, 0x7F000007);
  EXPECT_EQ(link, hxt::kFirstAcceptedHandle);

  hx::Event& ev = NewEvent();
  ASSERT_EQ(t_.SetReadEvent(link, &ev), 0);
  EXPECT_FALSE(ev.IsSet());

  // Two packets back to back, read in pieces: the event stays set until all is taken.
  Bytes stream = hxtt::Packet(16, 1, 1, 0, 2);
  const Bytes second = hxtt::Packet(1, 1, 1, 0, 12);
  stream.insert(stream.end(), second.begin(), second.end());
  hxtt::WriteAll(fd, stream);
  ASSERT_TRUE(ev.Wait(hxtt::kPatienceMs));
  uint8_t buf[64];
  char address[hx::kAddressLen];
  std::memset(address, 'x', sizeof address);
  Bytes got;
  ASSERT_TRUE(hxtt::WaitUntil([&] {
    const int32_t n = t_.ReadPacket(link, buf, 10, address);
    EXPECT_LE(n, 10);
    if (n == 10) {
      EXPECT_TRUE(ev.IsSet()) << "bytes still wait";
    }
    got.insert(got.end(), buf, buf + n);
    return got.size() >= stream.size();
  }));
  EXPECT_TRUE(got.size() > 10) << "read in pieces";
  EXPECT_EQ(got, stream);
  EXPECT_STREQ(address, "127.0.0.7");
  EXPECT_FALSE(ev.IsSet()) << "all bytes taken: the event is reset";
  EXPECT_EQ(t_.ReadPacket(link, buf, sizeof buf, address), 0);

  // Host to terminal: exactly the packet's bytes.
  const Bytes out = hxtt::Packet(9, 3, 1, 0, 1024, 0x11);
  ASSERT_EQ(t_.SendPacket(link, static_cast<int32_t>(out.size()), out.data(), "", 2), 0);
  EXPECT_EQ(hxtt::ReadFor(fd, out.size()), out);
  uint8_t flag = 0;
  EXPECT_TRUE(t_.GetBufferFullStat(link, 2, static_cast<int32_t>(out.size()), &flag));
  EXPECT_EQ(flag, 1);
}

TEST_F(WifiLink, SendPacketRefusesWhatWouldBreakTheFraming) {
  int32_t link = 0;
  Terminal(&link);
  Bytes p = hxtt::Packet(1, 1, 1, 0, 3);
  EXPECT_EQ(t_.SendPacket(link, 19, p.data(), "", 2), hxt::kErrBadParameter) << "length field says 20";
  EXPECT_EQ(t_.SendPacket(link, 16, p.data(), "", 2), hxt::kErrBadParameter);
  EXPECT_EQ(t_.SendPacket(link, 20, nullptr, "", 2), hxt::kErrBadParameter);
  EXPECT_EQ(t_.SendPacket(0x9999, 20, p.data(), "", 2), hxt::kErrUnknownHandle);
  EXPECT_EQ(t_.GetLinkErr(), hxt::kErrUnknownHandle);
  uint8_t flag = 7;
  EXPECT_FALSE(t_.GetBufferFullStat(0x9999, 2, 20, &flag));
  EXPECT_EQ(t_.SendPacket(link, 20, p.data(), "", 2), 0);
}

// The terminal does not read: packets fill the socket, then the send buffer,
// then SendPacket says 2508. Once the terminal reads, every accepted packet
// arrives whole and in order, the queued ones after the directly written ones.
TEST_F(WifiLink, FullSendBufferThenDrainInOrder) {
  int32_t link = 0;
  const int fd = Terminal(&link, 0, 4096);
  uint32_t accepted = 0;
  int32_t r = 0;
  uint8_t flag = 1;
  // Where a write may still finish after the refusal (the Windows transport's
  // I/O thread), a place can come free before the flag is read: fill again.
  for (int round = 0; round < 100 && flag != 0; ++round) {
    for (uint32_t seq = accepted + 1; seq <= 4000; ++seq) {
      const Bytes p = hxtt::Packet(9, 100000, seq, 0, 30000, static_cast<uint8_t>(seq));
      r = t_.SendPacket(link, static_cast<int32_t>(p.size()), p.data(), "", 2);
      if (r != 0) break;
      accepted = seq;
    }
    ASSERT_EQ(r, hxt::kErrBufferFull);
    EXPECT_TRUE(t_.GetBufferFullStat(link, 2, 30017, &flag));
  }
  ASSERT_GE(accepted, hxt::kSendBufferPackets);
  EXPECT_EQ(flag, 0);

  const Bytes stream = hxtt::ReadFor(fd, accepted * 30017u, hxtt::kPatienceMs);
  std::vector<Bytes> packets;
  ASSERT_TRUE(hxtt::Split(stream, &packets));
  ASSERT_EQ(packets.size(), accepted);
  for (uint32_t i = 0; i < accepted; ++i) {
    ASSERT_EQ(hxtt::SeqOf(packets[i]), i + 1);
    ASSERT_EQ(packets[i].back(), static_cast<uint8_t>(i + 1));
  }
  EXPECT_TRUE(hxtt::WaitUntil([&] { return t_.GetBufferFullStat(link, 2, 30017, &flag) && flag == 1; }));
}

// Two messages interleaved until the buffer is full; purging one drops all of
// its packets still queued and nothing of the other.
TEST_F(WifiLink, PurgeDropsOnlyTheNamedMessagesQueuedPackets) {
  int32_t link = 0;
  const int fd = Terminal(&link, 0, 4096);
  uint32_t sent = 0;
  for (uint32_t i = 0; i < 4000; ++i) {
    const uint8_t cmd = (i % 2) ? 23 : 9;
    const Bytes p = hxtt::Packet(cmd, 5000, i / 2 + 1, 0, 20000);
    if (t_.SendPacket(link, static_cast<int32_t>(p.size()), p.data(), "", 2) != 0) break;
    ++sent;
  }
  ASSERT_GT(sent, hxt::kSendBufferPackets);
  const Bytes key9 = hxtt::Packet(9, 5000, 1, 0, 0);
  EXPECT_EQ(t_.PurgeSendBuf(link, 2, key9.data() + 3), 0);
  EXPECT_EQ(t_.PurgeSendBuf(link, 2, nullptr), hxt::kErrBadParameter);

  const std::size_t of23 = sent / 2;
  Bytes stream;
  std::vector<Bytes> packets;
  hxtt::WaitUntil(
      [&] {
        const Bytes more = hxtt::ReadFor(fd, 1u << 24, 50);
        stream.insert(stream.end(), more.begin(), more.end());
        packets.clear();
        if (!hxtt::Split(stream, &packets)) return false;
        std::size_t n23 = 0;
        for (const Bytes& p : packets) n23 += p[3] == 23;
        return n23 == of23;
      },
      hxtt::kPatienceMs);
  packets.clear();
  ASSERT_TRUE(hxtt::Split(stream, &packets)) << "the stream stays framed";
  std::size_t n9 = 0, n23 = 0;
  bool cut = false;
  for (const Bytes& p : packets) {
    if (p[3] == 9) {
      EXPECT_FALSE(cut) << "a command-9 packet after the purged ones";
      EXPECT_EQ(hxtt::SeqOf(p), ++n9);
    } else {
      EXPECT_EQ(hxtt::SeqOf(p), ++n23);
      if (n23 > n9) cut = true;
    }
  }
  EXPECT_EQ(n23, of23) << "the other message is complete";
  EXPECT_LE(n9 + hxt::kSendBufferPackets / 2 - 1, (sent + 1) / 2) << "the queued command-9 packets are gone";
}

TEST_F(WifiLink, ResendSendsTheNamedPacketAgain) {
  int32_t link = 0;
  const int fd = Terminal(&link);
  std::vector<Bytes> sent;
  for (uint32_t seq = 1; seq <= 3; ++seq) {
    sent.push_back(hxtt::Packet(22, 3, seq, 0, 40, static_cast<uint8_t>(0x30 + seq)));
    ASSERT_EQ(t_.SendPacket(link, static_cast<int32_t>(sent.back().size()), sent.back().data(), "", 2), 0);
  }
  ASSERT_EQ(hxtt::ReadFor(fd, 3 * 57).size(), 3u * 57);

  // The terminal's acknowledgement of packet 2 (status non-zero) names it.
  Bytes ack = hxtt::Packet(22, 3, 2, 0, 1);
  EXPECT_EQ(t_.ResendErrorPacket(link, 22, ack.data() + 3), 0);
  EXPECT_EQ(hxtt::ReadFor(fd, 57), sent[1]);
  ack[16] = 1;  // a terminal that counts the attempt itself
  EXPECT_EQ(t_.ResendErrorPacket(link, 22, ack.data() + 3), 0);
  EXPECT_EQ(hxtt::ReadFor(fd, 57), sent[1]);

  const Bytes unknown = hxtt::Packet(22, 3, 7, 0, 1);
  EXPECT_EQ(t_.ResendErrorPacket(link, 22, unknown.data() + 3), hxt::kErrBadParameter);
  EXPECT_EQ(t_.ResendErrorPacket(link, 9, ack.data() + 3), hxt::kErrBadParameter) << "key of another command";
  EXPECT_EQ(t_.ResendErrorPacket(link, 22, nullptr), hxt::kErrBadParameter);
  EXPECT_EQ(hxtt::ReadFor(fd, 1, 50).size(), 0u) << "nothing else was sent";
}

TEST_F(WifiLink, TheCurrentMessageStaysAvailableForResends) {
  int32_t link = 0;
  const int fd = Terminal(&link);
  const uint32_t total = 3 * hxt::kRecentPackets;
  Bytes first;
  for (uint32_t seq = 1; seq <= total; ++seq) {
    const Bytes p = hxtt::Packet(163, total, seq, 0, 100, static_cast<uint8_t>(seq));
    if (seq == 1) first = p;
    ASSERT_EQ(t_.SendPacket(link, static_cast<int32_t>(p.size()), p.data(), "", 2), 0);
    if (seq % 32 == 0) {
      ASSERT_EQ(hxtt::ReadFor(fd, 32 * 117).size(), 32u * 117);
    }
  }
  EXPECT_EQ(t_.ResendErrorPacket(link, 163, first.data() + 3), 0);
  EXPECT_EQ(hxtt::ReadFor(fd, 117), first);
}

// The terminal answers and hangs up: the answer is read first, then the loss
// is reported for command 153, and the close goes to the close watcher.
TEST_F(WifiLink, PeerCloseIsALinkErrorAfterItsLastBytes) {
  int32_t link = 0;
  const int fd = Terminal(&link, 0x7F000009);
  hx::Event& ev = NewEvent();
  ASSERT_EQ(t_.SetReadEvent(link, &ev), 0);
  const Bytes answer = hxtt::Packet(16, 1, 1, 0, 2);
  hxtt::WriteAll(fd, answer);
  CloseClient(fd);
  ASSERT_TRUE(ev.Wait(hxtt::kPatienceMs));

  int32_t cmd = 0;
  hx::Event& closeEv = NewEvent();
  t_.SetAcceptCloseEvent(&closeEv);
  ASSERT_TRUE(closeEv.Wait(hxtt::kPatienceMs)) << "close reported";
  EXPECT_EQ(t_.GetCommunErrStat(link, &cmd), 0) << "the answer is still waiting";
  EXPECT_EQ(hxtt::ReadLink(t_, link, answer.size()), answer);
  EXPECT_TRUE(ev.IsSet()) << "the error keeps the event set";
  EXPECT_EQ(t_.GetCommunErrStat(link, &cmd), hxt::kErrLinkLost);
  EXPECT_EQ(cmd, hxt::kLinkErrorCommand);
  EXPECT_EQ(t_.ResetReadEvent(link), 0);
  EXPECT_FALSE(ev.IsSet());

  const Bytes p = hxtt::Packet(1, 1, 1, 0, 0);
  EXPECT_EQ(t_.SendPacket(link, 17, p.data(), "", 2), hxt::kErrLinkLost);
  uint8_t flag = 1;
  EXPECT_FALSE(t_.GetBufferFullStat(link, 2, 17, &flag)) << "a lost link is unusable";
  EXPECT_EQ(t_.PurgeErrStat(link), 0);
  EXPECT_EQ(t_.GetCommunErrStat(link, &cmd), 0) << "cleared";

  int32_t closed = 0;
  char address[hx::kAddressLen];
  ASSERT_EQ(t_.GetWifiCloseIP(&closed, address), 0);
  EXPECT_EQ(closed, link);
  EXPECT_STREQ(address, "127.0.0.9");
  EXPECT_EQ(t_.GetWifiCloseIP(&closed, address), hxt::kErrUnknownHandle) << "one report per close";
  // Reported: the connection has left the transport.
  EXPECT_EQ(t_.SendPacket(link, 17, p.data(), "", 2), hxt::kErrUnknownHandle);
  EXPECT_EQ(t_.GetCommunErrStat(link, &cmd), hxt::kErrUnknownHandle);
  EXPECT_EQ(cmd, hxt::kLinkErrorCommand);
  EXPECT_EQ(t_.CloseLink(link), hxt::kErrUnknownHandle);
}

TEST_F(WifiLink, ResetReadEventDropsWaitingBytes) {
  int32_t link = 0;
  const int fd = Terminal(&link);
  hx::Event& ev = NewEvent();
  ASSERT_EQ(t_.SetReadEvent(link, &ev), 0);
  hxtt::WriteAll(fd, hxtt::Packet(1, 1, 1, 0, 100));
  ASSERT_TRUE(ev.Wait(hxtt::kPatienceMs));
  EXPECT_EQ(t_.ResetReadEvent(link), 0);
  EXPECT_FALSE(ev.IsSet());
  uint8_t buf[256];
  char address[hx::kAddressLen];
  // Bytes that were still in flight may arrive after the reset; the first ones are gone.
  const int32_t n = t_.ReadPacket(link, buf, sizeof buf, address);
  EXPECT_LT(n, 117);
  EXPECT_EQ(t_.ResetReadEvent(0x9999), hxt::kErrUnknownHandle);
}

TEST_F(WifiLink, ReadEventRegisteredLateIsSetAtOnceAndNullUnregisters) {
  int32_t link = 0;
  const int fd = Terminal(&link);
  hxtt::WriteAll(fd, hxtt::Packet(1, 1, 1, 0, 1));
  hx::Event& probe = NewEvent();
  ASSERT_EQ(t_.SetReadEvent(link, &probe), 0);
  ASSERT_TRUE(probe.Wait(hxtt::kPatienceMs));
  hx::Event& late = NewEvent();
  EXPECT_EQ(t_.SetReadEvent(link, &late), 0);
  EXPECT_TRUE(late.IsSet());

  // Unregistered: new bytes wait, but no event is touched.
  EXPECT_EQ(t_.SetReadEvent(link, nullptr), 0);
  late.Reset();
  probe.Reset();
  hxtt::WriteAll(fd, hxtt::Packet(2, 1, 1, 0, 1));
  EXPECT_EQ(hxtt::ReadLink(t_, link, 36).size(), 36u);
  EXPECT_FALSE(late.IsSet());
  EXPECT_FALSE(probe.IsSet());
}

// A terminal that vanishes with a reset while the host keeps sending must not
// kill the process with SIGPIPE; the sends fail instead.
TEST_F(WifiLink, SendingToAResetPeerFailsWithoutSignal) {
  int32_t link = 0;
  const int fd = Terminal(&link);
  hxtt::SetAbortiveClose(fd);
  CloseClient(fd);
  const Bytes p = hxtt::Packet(9, 1, 1, 0, 1024);
  int32_t r = 0;
  ASSERT_TRUE(hxtt::WaitUntil([&] {
    r = t_.SendPacket(link, static_cast<int32_t>(p.size()), p.data(), "", 2);
    return r != 0;
  }));
  EXPECT_TRUE(r == hxt::kErrLinkLost || r == hxt::kErrWriteFailed) << r;
  int32_t cmd = 0;
  EXPECT_TRUE(hxtt::WaitUntil([&] { return t_.GetCommunErrStat(link, &cmd) == hxt::kErrLinkLost; }));
}

TEST_F(WifiLink, ClosingAConnectionReportsItAndHandlesAreNeverReused) {
  int32_t a = 0, b = 0;
  const int fa = Terminal(&a, 0x7F000003);
  Terminal(&b, 0x7F000004);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(t_.CloseLink(a), 0);
  EXPECT_TRUE(hxtt::SeesEnd(fa)) << "the terminal sees the end";
  EXPECT_EQ(t_.CloseLink(a), hxt::kErrUnknownHandle);
  int32_t closed = 0;
  char address[hx::kAddressLen];
  ASSERT_EQ(t_.GetWifiCloseIP(&closed, address), 0);
  EXPECT_EQ(closed, a);
  EXPECT_STREQ(address, "127.0.0.3");

  // A new listener goes on counting.
  EXPECT_EQ(t_.CloseLink(listener_), 0);
  const Bytes p = hxtt::Packet(1, 1, 1, 0, 0);
  EXPECT_EQ(t_.SendPacket(b, 17, p.data(), "", 2), hxt::kErrUnknownHandle) << "the listener took its connections";
  EXPECT_EQ(t_.GetWifiCloseIP(&closed, address), hxt::kErrUnknownHandle) << "no reports survive the listener";
  ASSERT_EQ(hxtt::OpenListener(t_, &port_), hx::kWifiListenerHandle);
  int32_t c = 0;
  Terminal(&c);
  EXPECT_GT(c, b);
}

// A watcher never hears of a connection's end before its start, and an event
// registered while reports wait is set at once.
TEST_F(WifiLink, CloseReportWaitsForItsAcceptReport) {
  int32_t link = 0;
  char address[hx::kAddressLen];
  EXPECT_EQ(t_.GetWifiNewAccept(&link, address), hxt::kErrUnknownHandle);
  EXPECT_EQ(link, 0);
  EXPECT_STREQ(address, "");

  const int fd = hxtt::Connect(port_, 0x7F000011);
  hx::Event& closeEv = NewEvent();
  t_.SetAcceptCloseEvent(&closeEv);
  hxtt::CloseSocket(fd);
  // The connection is accepted and ends before anyone took its accept report.
  hx::Event& acceptEv = NewEvent();
  ASSERT_TRUE(hxtt::WaitUntil([&] {
    t_.SetAcceptEvent(&acceptEv);
    return acceptEv.IsSet();
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(closeEv.IsSet());
  EXPECT_EQ(t_.GetWifiCloseIP(&link, address), hxt::kErrUnknownHandle);

  int32_t accepted = 0;
  ASSERT_EQ(t_.GetWifiNewAccept(&accepted, address), 0);
  EXPECT_STREQ(address, "127.0.0.17");
  EXPECT_FALSE(acceptEv.IsSet() && t_.GetWifiNewAccept(&link, address) == 0) << "only one report";
  ASSERT_TRUE(closeEv.Wait(hxtt::kPatienceMs));
  ASSERT_EQ(t_.GetWifiCloseIP(&link, address), 0);
  EXPECT_EQ(link, accepted);
  EXPECT_STREQ(address, "127.0.0.17");
  t_.SetAcceptEvent(nullptr);
  t_.SetAcceptCloseEvent(nullptr);
}

#ifndef _WIN32  // a pty as the serial line, and descriptor counts
TEST_F(WifiLink, CloseAllLinkClosesEverything) {
  hxtt::Pty pty;
  ::setenv("HEXLANE_COM12", pty.path.c_str(), 1);
  const int32_t line = t_.OpenLink(1, 12, 0, 0);
  ::unsetenv("HEXLANE_COM12");
  ASSERT_NE(line, 0);
  int32_t a = 0, b = 0;
  const int fa = Terminal(&a);
  const int fb = Terminal(&b);
  const int fdsNow = hxtt::CountFds();
  EXPECT_EQ(t_.CloseAllLink(), 0);
  for (int fd : {fa, fb}) {
    pollfd pf{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&pf, 1, hxtt::kPatienceMs), 1);
    uint8_t one = 0;
    EXPECT_EQ(::recv(fd, &one, 1, 0), 0);
  }
  EXPECT_EQ(hxtt::CountFds(), fdsNow - 3 - 2 - 2)
      << "three links of one descriptor each, the listener with its spare, the idle event loop's two";
  for (int32_t h : {line, a, b, listener_}) EXPECT_EQ(t_.CloseLink(h), hxt::kErrUnknownHandle) << h;
  int32_t link = 0;
  char address[hx::kAddressLen];
  EXPECT_EQ(t_.GetWifiCloseIP(&link, address), hxt::kErrUnknownHandle) << "no close reports for a close-all";
  EXPECT_NE(hxtt::OpenListener(t_, &port_), 0);
}
#endif

TEST_F(WifiLink, CloseAllFromTwoThreadsWhileAListenerIsOpen) {
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    if (i) {
      ASSERT_EQ(t_.OpenLink(3, port_, static_cast<int32_t>(hxtt::kLoopback), 0), hx::kWifiListenerHandle);
    }
    std::thread other([&] { EXPECT_EQ(t_.CloseAllLink(), 0); });
    EXPECT_EQ(t_.CloseAllLink(), 0);
    other.join();
    EXPECT_EQ(t_.CloseLink(hx::kWifiListenerHandle), hxt::kErrUnknownHandle) << "closed once, by one of them";
  }
  ASSERT_EQ(t_.OpenLink(3, port_, static_cast<int32_t>(hxtt::kLoopback), 0), hx::kWifiListenerHandle);
  int32_t link = 0;
  Terminal(&link);
  EXPECT_NE(link, 0) << "the listener accepts again";
}

TEST_F(WifiLink, TransStatusAndLinkLevelAreKept) {
  int32_t link = 0;
  Terminal(&link);
  EXPECT_EQ(t_.TransStatus(link), 0);
  EXPECT_EQ(t_.SetTransStatus(link, 1), 0);
  EXPECT_EQ(t_.TransStatus(link), 1);
  EXPECT_EQ(t_.SetTransStatus(link, 2), hxt::kErrBadParameter);
  EXPECT_EQ(t_.TransStatus(link), 1);
  EXPECT_EQ(t_.SetTransStatus(0x9999, 0), hxt::kErrUnknownHandle);
  EXPECT_EQ(t_.SetLinkLevel(3), 0);
  EXPECT_EQ(t_.LinkLevel(), 3);
}

// 200 terminals at once, each from its own address: every one is reported
// once, in handle order, talks on its own link, and every close is reported.
TEST_F(WifiLink, TwoHundredTerminalsAtOnce) {
  constexpr int kTerminals = 200;
#ifndef _WIN32
  const int fdsBefore = hxtt::CountFds();
  const int threadsBefore = hxtt::CountThreads();
#endif
  hxtt::Watcher accepts(t_, hxtt::Watcher::kAccept);
  hxtt::Watcher closes(t_, hxtt::Watcher::kClose);
  std::vector<int> fds(kTerminals);
  for (int i = 0; i < kTerminals; ++i) {
    fds[i] = hxtt::Connect(port_, hxtt::kLoopback + 1 + static_cast<uint32_t>(i));
    ASSERT_GE(fds[i], 0) << i;
  }
  ASSERT_TRUE(accepts.WaitFor(kTerminals));
  const std::vector<hxtt::Report> got = accepts.Reports();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kTerminals));
  std::map<std::string, int32_t> byAddress;
  for (int i = 0; i < kTerminals; ++i) {
    EXPECT_EQ(got[i].link, hxt::kFirstAcceptedHandle + i) << "in order, none lost";
    byAddress[got[i].address] = got[i].link;
  }
  ASSERT_EQ(byAddress.size(), static_cast<std::size_t>(kTerminals));
  for (int i = 0; i < kTerminals; ++i) {
    const std::string address = "127.0.0." + std::to_string(2 + i);
    ASSERT_TRUE(byAddress.count(address)) << address;
    const int32_t link = byAddress[address];
    const Bytes hello = hxtt::Packet(22, 1, 1, 0, 4, static_cast<uint8_t>(i));
    hxtt::WriteAll(fds[i], hello);
    std::string from;
    EXPECT_EQ(hxtt::ReadLink(t_, link, hello.size(), &from), hello);
    EXPECT_EQ(from, address);
    const Bytes answer = hxtt::Packet(22, 1, 1, 0, 1, static_cast<uint8_t>(i));
    ASSERT_EQ(t_.SendPacket(link, 18, answer.data(), "", 2), 0);
    EXPECT_EQ(hxtt::ReadFor(fds[i], 18), answer);
  }
  for (int fd : fds) hxtt::CloseSocket(fd);
  ASSERT_TRUE(closes.WaitFor(kTerminals));
  std::set<int32_t> closed;
  for (const hxtt::Report& r : closes.Reports()) {
    EXPECT_EQ(byAddress[r.address], r.link);
    closed.insert(r.link);
  }
  EXPECT_EQ(closed.size(), static_cast<std::size_t>(kTerminals));
#ifndef _WIN32
  // Every connection is gone: descriptors and threads are back.
  EXPECT_TRUE(hxtt::WaitUntil([&] { return hxtt::CountFds() == fdsBefore; }))
      << hxtt::CountFds() << " vs " << fdsBefore;
  EXPECT_TRUE(hxtt::WaitUntil([&] { return hxtt::CountThreads() == threadsBefore + 2; }))
      << hxtt::CountThreads() << " vs " << threadsBefore << " + 2 watchers";
#endif
}

// Terminals that connect, send garbage and leave, over and over: nothing
// piles up and the listener still accepts afterwards.
TEST_F(WifiLink, ConnectDisconnectLoopLeaksNothing) {
#ifndef _WIN32
  const int fdsBefore = hxtt::CountFds();
  const int threadsBefore = hxtt::CountThreads();
#endif
  {
    hxtt::Watcher accepts(t_, hxtt::Watcher::kAccept);
    hxtt::Watcher closes(t_, hxtt::Watcher::kClose);
    constexpr int kRounds = 300;
    Bytes garbage(3000);
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 7919 >> 3);
    for (int i = 0; i < kRounds; ++i) {
      const int fd = hxtt::Connect(port_);
      ASSERT_GE(fd, 0);
      if (i % 3 == 0) hxtt::WriteAll(fd, garbage);
      if (i % 5 == 0) hxtt::SetAbortiveClose(fd);
      hxtt::CloseSocket(fd);
    }
#ifdef _WIN32
    // Windows drops a connection reset before it was accepted (accept fails
    // with WSAECONNRESET): only those closed in order are sure to be seen.
    constexpr int kSure = kRounds - (kRounds + 4) / 5;
#else
    constexpr int kSure = kRounds;
#endif
    ASSERT_TRUE(accepts.WaitFor(kSure)) << accepts.Reports().size() << " accepted";
    ASSERT_TRUE(closes.WaitFor(kSure)) << closes.Reports().size() << " closes reported";
    EXPECT_TRUE(hxtt::WaitUntil([&] { return closes.Reports().size() == accepts.Reports().size(); }))
        << "every accepted connection's end is reported";
  }
#ifndef _WIN32
  EXPECT_TRUE(hxtt::WaitUntil([&] { return hxtt::CountFds() == fdsBefore; }))
      << hxtt::CountFds() << " vs " << fdsBefore;
  EXPECT_TRUE(hxtt::WaitUntil([&] { return hxtt::CountThreads() == threadsBefore; }));
#endif
  // Accepts the watchers did not take (on Windows, connections of the loop
  // accepted after the count was reached) must not pass for the next
  // terminal's: they are taken until none has come for half a second.
  for (auto quiet = std::chrono::steady_clock::now();
       std::chrono::steady_clock::now() - quiet < std::chrono::milliseconds(500);) {
    int32_t stale = 0;
    char address[hx::kAddressLen];
    if (t_.GetWifiNewAccept(&stale, address) == 0)
      quiet = std::chrono::steady_clock::now();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int32_t link = 0;
  const int fd = Terminal(&link);
  const Bytes p = hxtt::Packet(1, 1, 1, 0, 0);
  ASSERT_EQ(t_.SendPacket(link, 17, p.data(), "", 2), 0);
  EXPECT_EQ(hxtt::ReadFor(fd, 17), p);
}

TEST_F(WifiLink, ListenerOpenCloseCyclesLeakNothing) {
  ASSERT_EQ(t_.CloseLink(listener_), 0);
  ASSERT_EQ(t_.CloseLink(t_.OpenLink(3, port_, static_cast<int32_t>(hxtt::kLoopback), 0)), 0);  // warm-up
#ifndef _WIN32
  const int fdsBefore = hxtt::CountFds();
  const int threadsBefore = hxtt::CountThreads();
#endif
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(t_.OpenLink(3, port_, static_cast<int32_t>(hxtt::kLoopback), 0), hx::kWifiListenerHandle)
        << i << " " << t_.GetLinkErr();
    if (i % 100 == 0) {
      int32_t link = 0;
      Terminal(&link);
      ASSERT_NE(link, 0);
    }
    ASSERT_EQ(t_.CloseLink(hx::kWifiListenerHandle), 0);
  }
  for (int fd : clients_) hxtt::CloseSocket(fd);
  clients_.clear();
#ifndef _WIN32
  EXPECT_EQ(hxtt::CountFds(), fdsBefore);
  EXPECT_TRUE(hxtt::WaitUntil([&] { return hxtt::CountThreads() == threadsBefore; }));
#endif
}

// A reader that sleeps on the read event alone, as the receive thread does,
// gets every byte: the terminal sends bursts and waits for the host's answer
// to each, so an event left reset while bytes wait would stall the exchange.
TEST_F(WifiLink, ReadEventNeverMissesBytes) {
  int32_t link = 0;
  const int fd = Terminal(&link);
  hx::Event& ev = NewEvent();
  ASSERT_EQ(t_.SetReadEvent(link, &ev), 0);
  constexpr int kBursts = 400;
  std::thread terminal([&] {
    uint32_t seq = 0;
    for (int b = 0; b < kBursts; ++b) {
      for (int k = 0; k <= b % 5; ++k) {
        hxtt::WriteAll(fd, hxtt::Packet(22, 0, ++seq, 0, 3));
        // Gaps of the order of a read: bytes often arrive just as the reader has taken all.
        std::this_thread::sleep_for(std::chrono::microseconds(10 * (k % 3)));
      }
      if (hxtt::ReadFor(fd, 17).size() != 17) return;  // the host's answer to the burst
    }
  });
  Bytes got;
  uint8_t buf[7];  // odd pieces: packets are often taken while the rest of a burst arrives
  char address[hx::kAddressLen];
  std::size_t burstEnd = 0;
  bool stalled = false;
  const Bytes answer = hxtt::Packet(22, 1, 1, 0, 0);
  for (int b = 0; b < kBursts && !stalled; ++b) {
    burstEnd += 20u * static_cast<std::size_t>(b % 5 + 1);
    while (got.size() < burstEnd) {
      if (!ev.Wait(hxtt::kPatienceMs)) {
        stalled = true;
        break;
      }
      const int32_t n = t_.ReadPacket(link, buf, static_cast<int32_t>(sizeof buf), address);
      got.insert(got.end(), buf, buf + n);
    }
    if (!stalled) {
      ASSERT_EQ(t_.SendPacket(link, 17, answer.data(), "", 2), 0);
    }
  }
  if (stalled) hxtt::ShutdownBoth(fd);
  terminal.join();
  ASSERT_FALSE(stalled) << got.size() << " bytes, then the event stayed reset";
  std::vector<Bytes> packets;
  ASSERT_TRUE(hxtt::Split(got, &packets));
  for (std::size_t i = 0; i < packets.size(); ++i) ASSERT_EQ(hxtt::SeqOf(packets[i]), i + 1);
}

// A terminal floods bytes while nobody reads: the transport buffers a bounded
// amount, holds the terminal back, and loses nothing once it is read.
TEST_F(WifiLink, FloodIsBoundedAndArrivesIntact) {
  int32_t link = 0;
  const int fd = Terminal(&link);
  constexpr std::size_t kBytes = 8u << 20;
  std::atomic<std::size_t> written{0};
  std::thread flood([&] {
    Bytes chunk(65536);
    for (std::size_t at = 0; at < kBytes; at += chunk.size()) {
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>((at + i) % 251);
      hxtt::WriteAll(fd, chunk);
      written += chunk.size();
    }
  });
  // Let the terminal get well ahead of the reader (or be held back by it).
  std::size_t last = 0;
  hxtt::WaitUntil([&] {
    const std::size_t now = written.load();
    const bool stalled = now == last && now > 0;
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return stalled || now >= kBytes / 2;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::vector<uint8_t> buf(kBytes);
  char address[hx::kAddressLen];
  const int32_t first = t_.ReadPacket(link, buf.data(), static_cast<int32_t>(buf.size()), address);
  EXPECT_LE(static_cast<std::size_t>(first), hxt::kRecvBufferBytes);
  std::size_t got = static_cast<std::size_t>(first);
  bool intact = true;
  for (std::size_t i = 0; i < got; ++i) intact = intact && buf[i] == i % 251;
  // Read the way the receive thread does, 1041 bytes at a time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(hxtt::kPatienceMs);
  while (got < kBytes && std::chrono::steady_clock::now() < deadline) {
    const int32_t n = t_.ReadPacket(link, buf.data(), 1041, address);
    for (int32_t i = 0; i < n; ++i) intact = intact && buf[i] == (got + i) % 251;
    got += static_cast<std::size_t>(n);
    if (n == 0) std::this_thread::yield();
  }
  EXPECT_EQ(got, kBytes);
  hxtt::ShutdownBoth(fd);  // frees the terminal thread if reading stopped short
  flood.join();
  EXPECT_TRUE(intact);
}

// Application threads send and read while another closes the link, and the
// listener closes while terminals keep connecting: nothing crashes or hangs.
TEST_F(WifiLink, ClosesRacingWithTrafficAndAccepts) {
  for (int round = 0; round < 20; ++round) {
    int32_t link = 0;
    const int fd = Terminal(&link);
    hx::Event& ev = NewEvent();
    t_.SetReadEvent(link, &ev);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      const Bytes p = hxtt::Packet(9, 1, 1, 0, 200);
      while (!stop) t_.SendPacket(link, static_cast<int32_t>(p.size()), p.data(), "", 2);
    });
    std::thread reader([&] {
      uint8_t buf[1041];
      char address[hx::kAddressLen];
      int32_t cmd = 0;
      while (!stop) {
        t_.ReadPacket(link, buf, sizeof buf, address);
        t_.GetCommunErrStat(link, &cmd);
      }
    });
    hxtt::WriteAll(fd, Bytes(5000, 0x42));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(t_.CloseLink(link), 0);
    stop = true;
    sender.join();
    reader.join();
  }
  // Terminals keep connecting as fast as they can while the listener closes.
  std::atomic<bool> stop{false};
  std::vector<std::thread> terminals;
  for (int i = 0; i < 4; ++i) {
    terminals.emplace_back([&] {
      while (!stop) {
        const int fd = hxtt::Connect(port_);
        if (fd >= 0) hxtt::CloseSocket(fd);
      }
    });
  }
  hxtt::Watcher accepts(t_, hxtt::Watcher::kAccept);
  EXPECT_TRUE(accepts.WaitFor(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(t_.CloseLink(listener_), 0);
  stop = true;
  for (std::thread& t : terminals) t.join();
  EXPECT_GT(accepts.Reports().size(), 0u);
  EXPECT_EQ(t_.CloseAllLink(), 0);
}

}  // namespace
