// An application that unloads hexlane.dll under a WiFi listener with a
// connected terminal and a command waiting for that terminal's answer (or,
// with "window", under an open message window).
// FreeLibrary must return within a second; the command must then end (the
// terminal hangs up) and the process exit, with no library thread left in
// code that is gone. The exit code tells which step failed (0: none).
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "hexlane/hexlane.h"

namespace {

using OpenPortFn = int32_t(HXAPI*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
using ListFn = int32_t(HXAPI*)(int32_t*, char*, int32_t);
using ProtocolFn = int32_t(HXAPI*)(int32_t, int32_t*, int32_t*);

HMODULE g_lib = nullptr;
ProtocolFn g_protocol = nullptr;
int32_t g_link = 0;
volatile LONG g_commandResult = -1;

int Fail(int code, const char* what) {
  std::fprintf(stderr, "unload probe: %s\n", what);
  std::fflush(stderr);
  return code;
}

DWORD WINAPI RunCommand(void*) {
  int32_t a = 0, b = 0;
  InterlockedExchange(&g_commandResult, g_protocol(g_link, &a, &b));
  return 0;
}

DWORD WINAPI Unload(void*) {
  FreeLibrary(g_lib);
  return 0;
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

// Unloads the DLL under an open message window, then posts to it: the
// window's thread must still have its code to take the message.
int UnloadUnderWindow(const char* dll) {
  g_lib = LoadLibraryA(dll);
  if (!g_lib) return Fail(12, "LoadLibrary failed");
  using CreateFn = HXWND(HXAPI*)();
  auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(g_lib, "HXW_CreateWindow")));
  if (!create) return Fail(13, "exports missing");
  const HWND window = reinterpret_cast<HWND>(create());
  if (!window) return Fail(19, "no message window");
  FreeLibrary(g_lib);
  if (!GetModuleHandleA("hexlane.dll")) return Fail(5, "unloaded under an open window");
  for (int i = 0; i < 20; ++i) {
    PostMessageA(window, WM_APP + 1, 0, 0);
    Sleep(10);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Fail(10, "usage: probe <hexlane.dll> [window]");
  if (argc > 2 && std::string(argv[2]) == "window") return UnloadUnderWindow(argv[1]);
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return Fail(11, "no sockets");
  g_lib = LoadLibraryA(argv[1]);
  if (!g_lib) return Fail(12, "LoadLibrary failed");
  auto open = reinterpret_cast<OpenPortFn>(reinterpret_cast<void*>(GetProcAddress(g_lib, "HX_OpenPort")));
  auto list = reinterpret_cast<ListFn>(reinterpret_cast<void*>(GetProcAddress(g_lib, "HXX_ListWifiTerminals")));
  g_protocol = reinterpret_cast<ProtocolFn>(reinterpret_cast<void*>(GetProcAddress(g_lib, "HX_GetPDTProtocolVer")));
  if (!open || !list || !g_protocol) return Fail(13, "exports missing");

  const int port = FreeLoopbackPort();
  if (open(HX_PORT_WIFI, port, 0x7F000001, 0, 0, 0, 0, 0, 0) != HX_WIFI_LISTENER) return Fail(14, "no listener");
  SOCKET terminal = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(terminal, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fail(15, "no connection");
  char address[20] = {};
  for (int i = 0; i < 1000 && list(&g_link, address, 1) != 1; ++i) Sleep(10);
  if (g_link == 0) return Fail(16, "the terminal was never listed");

  // The command is running once its request has reached the terminal.
  HANDLE command = CreateThread(nullptr, 0, RunCommand, nullptr, 0, nullptr);
  char request[64];
  if (!command || recv(terminal, request, sizeof request, 0) <= 0) return Fail(17, "no command reached the terminal");

  HANDLE unload = CreateThread(nullptr, 0, Unload, nullptr, 0, nullptr);
  if (!unload) return Fail(18, "no thread");
  if (WaitForSingleObject(unload, 1000) != WAIT_OBJECT_0) {
    Fail(2, "FreeLibrary did not return within a second");
    TerminateProcess(GetCurrentProcess(), 2);
  }
  // The terminal hangs up: the command ends with the link lost, in code that is still there.
  closesocket(terminal);
  if (WaitForSingleObject(command, 30000) != WAIT_OBJECT_0) return Fail(3, "the command never ended");
  if (g_commandResult == 0) return Fail(4, "the command succeeded without an answer");
  WSACleanup();
  return 0;
}
