// The simulator program on Windows: a temporary folder of a random name,
// Winsock's address text, and Ctrl-C, Ctrl-Break and the console's closing
// through a console control handler (Windows calls it on a thread of its own).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <filesystem>
#include <mutex>
#include <random>

#include "sim/program_os.h"

namespace hxsim {

namespace {

std::mutex g_lock;
std::function<void()> g_stop;

BOOL WINAPI OnConsoleEvent(DWORD) {
  std::function<void()> stop;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    stop.swap(g_stop);
  }
  if (stop) stop();
  // Taken: the program ends once its sessions have stopped.
  return TRUE;
}

}  // namespace

std::string MakeTempFolder(const std::string& prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return "";
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tail[16];
    std::snprintf(tail, sizeof tail, "%08x", static_cast<unsigned>(rd()));
    const std::filesystem::path p = base / (prefix + tail);
    if (std::filesystem::create_directory(p, ec)) return p.string();
    if (ec) return "";
  }
  return "";
}

std::string AddressAfter(const std::string& first, int n) {
  struct in_addr a;
  if (inet_pton(AF_INET, first.c_str(), &a) != 1) return {};
  a.s_addr = htonl(ntohl(a.s_addr) + static_cast<uint32_t>(n));
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

unsigned ProcessNumber() { return static_cast<unsigned>(GetCurrentProcessId()); }

void TakeSignals(std::function<void()> stop, std::function<void()>) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_stop = std::move(stop);
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace hxsim
