// hexlane.dll unloaded while a batch's progress dialog is still open: the
// dialog's thread keeps the DLL loaded until the dialog has ended, so no
// dialog thread ever runs in code that is gone. The terminal is this test,
// over a WiFi connection to the DLL's own listener.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "hexlane/hexlane.h"
#include "hexlane/hxwindow.h"
#include "platform/clock.h"
#include "protocol/packet.h"
#include "support/portable.h"
#include "support/shared_lib.h"

namespace {

template <typename F>
bool Eventually(F&& f) {
  const int64_t end = hx::MonotonicMs() + 10000;
  while (!f()) {
    if (hx::MonotonicMs() > end) return false;
    hx::SleepMs(5);
  }
  return true;
}

bool RecvAll(SOCKET s, uint8_t* p, int n) {
  while (n > 0) {
    const int r = recv(s, reinterpret_cast<char*>(p), n, 0);
    if (r <= 0) return false;
    p += r;
    n -= r;
  }
  return true;
}

// Plays a terminal that takes a download: every command-9 packet is acknowledged.
void AcknowledgeDownload(SOCKET s, uint32_t packets) {
  for (uint32_t i = 0; i < packets; ++i) {
    std::vector<uint8_t> p(hx::kHeaderSize);
    if (!RecvAll(s, p.data(), hx::kHeaderSize)) return;
    const uint16_t length = hx::GetU16(p.data());
    if (length < hx::kHeaderSize) return;
    p.resize(length);
    if (!RecvAll(s, p.data() + hx::kHeaderSize, length - hx::kHeaderSize)) return;
    const hx::PacketHeader h = hx::ReadHeader(p.data());
    const uint8_t ok = 0;
    const std::vector<uint8_t> ack = hx::BuildPacket(h.command, &ok, 1, h.total, h.sequence, hx::kClassAck);
    send(s, reinterpret_cast<const char*>(ack.data()), static_cast<int>(ack.size()), 0);
  }
}

int FreeLoopbackPort() {
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(probe);
  return ntohs(a.sin_port);
}

TEST(DialogUnload, TheDllStaysLoadedUntilItsLastDialogHasEnded) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  const std::string dir = hxtest::MakeTempDir("hexlane-unload-");
  const std::string file = dir + "\\a.dat";
  std::ofstream(file, std::ios::binary) << std::string(1500, 'a');  // two blocks

  auto lib = std::make_unique<hxtest::SharedLib>(HEXLANE_SHARED_LIB);
  ASSERT_TRUE(lib->Loaded()) << lib->Error();
  const HMODULE module = GetModuleHandleA("hexlane.dll");
  ASSERT_NE(module, nullptr);
  auto open =
      lib->Symbol<int32_t(HXAPI*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)>(
          "HX_OpenPort");
  auto closeAll = lib->Symbol<int32_t(HXAPI*)()>("HX_CloseAllPort");
  auto terminals = lib->Symbol<int32_t(HXAPI*)(int32_t*, char*, int32_t)>("HXX_ListWifiTerminals");
  auto batch = lib->Symbol<int32_t(HXAPI*)(int32_t, const char*, const char*, int32_t, int32_t, int32_t, int32_t)>(
      "HX_DownloadMultiFile");
  auto dialogs = lib->Symbol<int32_t(HXAPI*)(HXWND*, int32_t)>("HXW_ListDialogs");
  ASSERT_TRUE(open && closeAll && terminals && batch && dialogs);

  const int port = FreeLoopbackPort();
  ASSERT_EQ(open(HX_PORT_WIFI, port, 0x7F000001, 0, 0, 0, 0, 0, 0), HX_WIFI_LISTENER);
  SOCKET terminal = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(terminal, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int32_t link = 0;
  char address[20 * 4] = {};
  ASSERT_TRUE(Eventually([&] { return terminals(&link, address, 1) == 1; }));

  // The first file of a batch of two: its dialog stays open for the second.
  std::thread player([&] { AcknowledgeDownload(terminal, 3); });
  EXPECT_EQ(batch(link, file.c_str(), "A.DAT", 0, 2, 1, 1), 0);
  player.join();
  HXWND dlg = nullptr;
  ASSERT_EQ(dialogs(&dlg, 1), 1);
  closeAll();
  closesocket(terminal);

  lib.reset();  // FreeLibrary while the dialog is open
  EXPECT_EQ(GetModuleHandleA("hexlane.dll"), module) << "unloaded under its open dialog";
  EXPECT_TRUE(IsWindow(dlg));
  PostMessageA(dlg, WM_CLOSE, 0, 0);
  EXPECT_TRUE(Eventually([] { return GetModuleHandleA("hexlane.dll") == nullptr; }))
      << "the DLL stays loaded after its dialog ended";
  EXPECT_FALSE(IsWindow(dlg));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  WSACleanup();
}

}  // namespace
