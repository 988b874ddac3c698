// A fixture with the fake transport installed, short protocol waits, and
// helpers that play the terminal's side.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "api/app.h"
#include "hexlane/hexlane.h"
#include "api/terminal_port.h"
#include "protocol/packet.h"
#include "platform/clock.h"
#include "protocol/timing.h"
#include "support/fake_transport.h"

namespace hxtest {

using hx::CHexlaneApp;
using hx::CTerminalPort;
using hx::theApp;

// A terminal's answers.
inline std::vector<uint8_t> Data(uint8_t code, std::vector<uint8_t> payload, uint32_t total = 1, uint32_t seq = 1) {
  return hx::BuildPacket(code, payload.data(), payload.size(), total, seq);
}
inline std::vector<uint8_t> Ack(uint8_t code, uint8_t status, uint32_t total = 1, uint32_t seq = 1,
                                uint8_t attempt = 0) {
  auto p = hx::BuildPacket(code, &status, 1, total, seq, hx::kClassAck);
  hx::SetAttempt(p.data(), attempt);
  return p;
}
inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hx::SetTransport(&fake);
    hx::SetTimeScale(30);  // 17 s becomes 510 ms, 30 s becomes 900 ms
  }
  void TearDown() override {
    HX_CloseAllPort();
    fake.OnSend(nullptr);
    hx::SetTransport(nullptr);
    hx::SetTimeScale(1000);
    hx::SetAnswerWaitMs(0);
  }
  // Opens a port of the kind (4: USB, no port parameters) and returns its link.
  int32_t Open(int32_t kind = 4) {
    const int32_t link = HX_OpenPort(kind, 1, 0, 9600, 8, 0, 1, 0, 0);
    EXPECT_NE(link, 0) << "open failed: " << HX_GetErrorCode();
    return link;
  }
  std::shared_ptr<CTerminalPort> Port(int32_t link) { return theApp().FindPort(link); }
  // Every request on any link is answered by reply(request) when it gives bytes.
  void Answer(std::function<std::vector<uint8_t>(const hx::PacketHeader&, const std::vector<uint8_t>&)> reply) {
    fake.OnSend([this, reply](int32_t link, const std::vector<uint8_t>& pkt) {
      auto bytes = reply(hx::ReadHeader(pkt.data()), pkt);
      if (!bytes.empty()) fake.Receive(link, bytes);
    });
  }
  // Returns once every byte queued on the link so far has been handled: a
  // marker packet goes last and packets are handled in order.
  void Barrier(int32_t link) {
    static std::atomic<uint32_t> next{1};
    const uint32_t mark = next++;
    std::vector<uint8_t> payload(8);
    hx::PutU32(payload.data(), 0xB0A4D1E5u);
    hx::PutU32(payload.data() + 4, mark);
    fake.Receive(link, Data(99, payload));
    auto port = Port(link);
    ASSERT_NE(port, nullptr);
    for (int i = 0; i < 20000; ++i) {
      const bool reached = port->Receiver().ReadReply([&](const uint8_t* reply, uint32_t) {
        return hx::GetU32(reply) == 0xB0A4D1E5u && hx::GetU32(reply + 4) == mark;
      });
      if (reached) return;
      hx::SleepMs(1);
    }
    FAIL() << "the receive thread did not reach the marker";
  }
  FakeTransport fake;
};

}  // namespace hxtest
