// The Windows transport's WiFi listener over Winsock: handles, the peer's
// address, bytes both ways with the read event, and a peer's close.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "transport/transport.h"
#include "transport/win32/win32_transport.h"

namespace {

// Sleeps a millisecond between tries, so it gives up after ten seconds or more. f runs again on
// each try and may add to what earlier tries got.
template <typename F>
bool Eventually(F&& f) {
  for (int i = 0; i < 10000; ++i) {
    if (f()) return true;
    hx::SleepMs(1);
  }
  return false;
}

// p[0] repeats the packet's size of 20. The bytes not set here keep fill, so the two directions
// carry different data.
std::vector<uint8_t> Packet(uint8_t command, uint8_t fill) {
  std::vector<uint8_t> p(20, fill);
  p[0] = 20;
  p[1] = 0;
  p[3] = command;
  return p;
}

TEST(WinsockLink, AcceptedTerminalTalksBothWaysAndItsCloseIsReported) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  hxt::Win32Transport t;
  // A port that was free a moment ago.
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The port stays 0, so bind picks a free one and getsockname writes it into a, which the
  // client's connect uses again below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(probe);
  const int port = ntohs(a.sin_port);

  ASSERT_EQ(t.OpenLink(hxt::kKindWifi, port, 0x7F000001, 0), hx::kWifiListenerHandle);
  // A second listener is turned down with 0 and the reason in GetLinkErr. The first stays open, as
  // the connection below shows.
  EXPECT_EQ(t.OpenLink(hxt::kKindWifi, port, 0x7F000001, 0), 0);
  EXPECT_EQ(t.GetLinkErr(), hxt::kErrListenerExists);
  // These events are destroyed before t, which was declared earlier, so the two accept events must
  // be detached before the test ends.
  hx::Event accepted, closed, readable;
  t.SetAcceptEvent(&accepted);
  t.SetAcceptCloseEvent(&closed);

  SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(accepted.Wait(10000));
  int32_t link = 0;
  char address[hx::kAddressLen];
  ASSERT_EQ(t.GetWifiNewAccept(&link, address), 0);
  EXPECT_EQ(link, hxt::kFirstAcceptedHandle);
  EXPECT_STREQ(address, "127.0.0.1");
  ASSERT_EQ(t.SetReadEvent(link, &readable), 0);

  const std::vector<uint8_t> in = Packet(16, 0xAB);
  ASSERT_EQ(send(c, reinterpret_cast<const char*>(in.data()), static_cast<int>(in.size()), 0), 20);
  ASSERT_TRUE(readable.Wait(10000));
  uint8_t buf[64];
  int32_t got = 0;
  // TCP may deliver the packet in pieces, so each try reads on behind the bytes already there.
  ASSERT_TRUE(Eventually([&] {
    got += t.ReadPacket(link, buf + got, sizeof buf - got, address);
    return got >= 20;
  }));
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + got), in);
  EXPECT_STREQ(address, "127.0.0.1");
  EXPECT_FALSE(readable.IsSet()) << "reset once everything was read";

  const std::vector<uint8_t> out = Packet(17, 0xCD);
  ASSERT_EQ(t.SendPacket(link, 20, out.data(), "", 2), 0);
  std::vector<uint8_t> back(20);
  int n = 0;
  // recv may also return less than was asked for. 0 or an error ends the test instead of looping
  // for ever.
  while (n < 20) {
    const int r = recv(c, reinterpret_cast<char*>(back.data()) + n, 20 - n, 0);
    ASSERT_GT(r, 0);
    n += r;
  }
  EXPECT_EQ(back, out);

  closesocket(c);
  ASSERT_TRUE(closed.Wait(10000));
  int32_t code = 0;
  // The link's handle still answers after the peer's close, and the close is reported under that
  // same handle.
  EXPECT_EQ(t.GetCommunErrStat(link, &code), hxt::kErrLinkLost);
  EXPECT_EQ(code, hxt::kLinkErrorCommand);
  int32_t gone = 0;
  ASSERT_EQ(t.GetWifiCloseIP(&gone, address), 0);
  EXPECT_EQ(gone, link);
  t.SetAcceptEvent(nullptr);
  t.SetAcceptCloseEvent(nullptr);
  // The listener is closed while Winsock is still started, before the matching WSACleanup.
  EXPECT_EQ(t.CloseLink(hx::kWifiListenerHandle), 0);
  WSACleanup();
}

}  // namespace
