// FreeLibrary under open ports, in a process of its own (tests/win32/unload_probe):
// a hung unload holds the loader lock, which no process could exit under.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

TEST(DllUnload, ReturnsUnderAListenerWithATerminalAndARunningCommand) {
  std::string cmd = std::string("\"") + HEXLANE_UNLOAD_PROBE + "\" \"" + HEXLANE_SHARED_LIB + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << GetLastError();
  const DWORD waited = WaitForSingleObject(pi.hProcess, 60000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "the probe hung (its unload or its exit)";
  EXPECT_EQ(code, 0u) << "2: FreeLibrary hung, 3: the command never ended, 4: it succeeded, "
                         "0xC0000005: a thread ran in unloaded code";
}

}  // namespace
