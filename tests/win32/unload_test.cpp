// FreeLibrary under open ports, in a process of its own (tests/win32/unload_probe):
// a hung unload holds the loader lock, which no process could exit under.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// The probe's exit code, or 99 when it had to be ended.
DWORD RunProbe(const std::string& mode) {
  std::string cmd = std::string("\"") + HEXLANE_UNLOAD_PROBE + "\" \"" + HEXLANE_SHARED_LIB + "\" " + mode;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "CreateProcess failed, error " << GetLastError();
    return 98;
  }
  const DWORD waited = WaitForSingleObject(pi.hProcess, 60000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return waited == WAIT_OBJECT_0 ? code : 99;
}

// 99: the probe hung (its unload or its exit); 0xC0000005: a thread ran in unloaded code.
TEST(DllUnload, ReturnsUnderAListenerWithATerminalAndARunningCommand) {
  EXPECT_EQ(RunProbe(""), 0u) << "2: FreeLibrary hung, 3: the command never ended, 4: it succeeded";
}

TEST(DllUnload, AnOpenMessageWindowKeepsItsThreadsCode) {
  EXPECT_EQ(RunProbe("window"), 0u) << "5: unloaded under the window";
}

}  // namespace
