// Win32 start-up: Windows Sockets 2.2, the start-up failure message from the
// library's string table, and the WOW64 probe.
#include "platform/startup.h"

#include <winsock2.h>
#include <windows.h>

#include <vector>

#include "platform/startup_test_hook.h"
#include "platform/win32/this_module.h"

namespace hx {

// True only when WSAStartup accepts version 2.2. The forced failure returns before that call, so
// no Winsock reference is taken that a WSACleanup would have to match.
bool StartSockets() {
  if (SocketStartupShouldFail()) return false;
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

std::string ResourceString(int32_t id) {
  const wchar_t* text = nullptr;
  // With a zero length LoadStringW hands out a pointer into the resource itself.
  const int n = LoadStringW(win32::ThisModule(), static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
  if (n <= 0 || !text) return {};
  // The resource text is counted, not NUL-terminated, so n is passed both times: the first call
  // measures the UTF-8 bytes, the second fills them.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, n, out.data(), bytes, nullptr, nullptr);
  return out;
}

void ShowResourceMessage(int32_t id) {
  // Under the forced failure the text is recorded instead, since a message box would block until
  // someone closed it.
  if (SocketStartupShouldFail()) {
    RecordShownMessage(ResourceString(id));
    return;
  }
  const wchar_t* text = nullptr;
  const int n = LoadStringW(win32::ThisModule(), static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
  // MessageBoxW needs a terminator the resource lacks, hence the copy. A missing string yields an
  // empty message.
  std::vector<wchar_t> z(text ? text : L"", (text ? text : L"") + (n > 0 ? n : 0));
  z.push_back(L'\0');
  MessageBoxW(nullptr, z.data(), L"", MB_OK | MB_ICONSTOP);
}

int32_t IsWow64() {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  HMODULE kernel = GetModuleHandleA("kernel32");
  auto fn = kernel
                ? reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")))
                : nullptr;
  // 2 means the answer is unknown: the function is absent or its call failed.
  if (!fn) return 2;
  BOOL wow = FALSE;
  if (!fn(GetCurrentProcess(), &wow)) return 2;
  return wow ? 1 : 0;
}

}  // namespace hx
