// The Windows listener at its socket limit: the terminals it has no socket
// for see their connection end at once and are counted as refused
// (HXX_GetRefusedConnections), those it serves go on talking, and a socket
// that comes free serves the next terminal again.
#include <gtest/gtest.h>

#include <vector>

#include "hexlane/hexlane.h"
#include "link/refusals.h"
#include "tests/transport/transport_helpers.h"
#include "transport/win32/sockets.h"

namespace {

class WinsockLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    hx::testing::ClearRefusals();
    t_.SetRefusalSink(&hx::RecordRefusal);
    t_.SetAcceptEvent(&accepted_);
  }
  void TearDown() override {
    hxt::testing::LimitSockets(0);
    t_.SetAcceptEvent(nullptr);
    t_.CloseAllLink();
    for (int s : terminals_) hxtt::CloseSocket(s);
  }

  int Connect() {
    const int s = hxtt::Connect(port_);
    if (s >= 0) terminals_.push_back(s);
    return s;
  }
  // The handle of the next accepted terminal, 0 when none comes.
  int32_t NextAccepted() {
    int32_t link = 0;
    char address[hx::kAddressLen];
    hxtt::WaitUntil([&] { return t_.GetWifiNewAccept(&link, address) == 0; });
    return link;
  }
  hxtt::Transport t_;
  hx::Event accepted_;
  int port_ = 0;
  std::vector<int> terminals_;
};

TEST_F(WinsockLimits, TerminalsBeyondTheSocketLimitAreRefusedAndCounted) {
  // The listener, its spare and three terminals.
  hxt::testing::LimitSockets(hxt::testing::OpenSockets() + 5);
  ASSERT_EQ(hxtt::OpenListener(t_, &port_), hx::kWifiListenerHandle);
  const int first = Connect();
  const int32_t firstLink = NextAccepted();
  ASSERT_NE(firstLink, 0);
  for (int i = 0; i < 2; ++i) {
    Connect();
    ASSERT_NE(NextAccepted(), 0);
  }

  const int refused[] = {Connect(), Connect()};
  for (int s : refused) {
    ASSERT_GE(s, 0);
    EXPECT_TRUE(hxtt::SeesEnd(s)) << "closed at once, not left waiting in the backlog";
  }
  int32_t counts[HX_REFUSED_REASONS] = {-1, -1, -1, -1};
  int32_t last = -1;
  EXPECT_EQ(HXX_GetRefusedConnections(counts, HX_REFUSED_REASONS, &last), 2);
  EXPECT_EQ(counts[HX_REFUSED_NO_DESCRIPTOR], 2);
  EXPECT_EQ(last, HX_ERR_NO_DESCRIPTOR);

  // A served terminal still talks.
  const hxtt::Bytes packet = hxtt::Packet(16, 1, 1, 0, 8);
  hxtt::WriteAll(first, packet);
  hxtt::Bytes got(packet.size());
  int32_t n = 0;
  char address[hx::kAddressLen];
  ASSERT_TRUE(hxtt::WaitUntil([&] {
    n += t_.ReadPacket(firstLink, got.data() + n, static_cast<int32_t>(got.size()) - n, address);
    return n == static_cast<int32_t>(got.size());
  }));
  EXPECT_EQ(got, packet);

  // Its socket freed, the next terminal is served, not refused.
  ASSERT_EQ(t_.CloseLink(firstLink), 0);
  const int again = Connect();
  EXPECT_NE(NextAccepted(), 0);
  EXPECT_FALSE(hxtt::SeesEnd(again, 300));
  EXPECT_EQ(hx::Refusals().total, 2);
}

}  // namespace
