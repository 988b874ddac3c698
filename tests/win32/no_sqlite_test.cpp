// Without sqlite3.dll every database export answers 2801. The build puts the
// DLL beside the test program, so the check runs in a program of its own
// (tests/win32/no_sqlite_probe), copied with hexlane.dll into a folder
// without sqlite3.dll and started there.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "support/portable.h"

namespace {

namespace fs = std::filesystem;

TEST(NoSqliteDll, DatabaseExportsAnswerNoData) {
  const fs::path dir = hxtest::MakeTempDir("hexlane-nosqlite-");
  ASSERT_FALSE(dir.empty());
  fs::copy_file(HEXLANE_SHARED_LIB, dir / "hexlane.dll");
  fs::copy_file(HEXLANE_NO_SQLITE_PROBE, dir / "probe.exe");
  ASSERT_FALSE(fs::exists(dir / "sqlite3.dll"));
  std::string cmd = "\"" + (dir / "probe.exe").string() + "\"";
  const std::string cwd = dir.string();
  // A database folder that exists: with SQLite the exports would succeed there.
  const std::string folder = cwd + "\\";
  SetEnvironmentVariableA("HEXLANE_INSTALL_DIR", folder.c_str());
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &si, &pi);
  const DWORD startError = GetLastError();
  SetEnvironmentVariableA("HEXLANE_INSTALL_DIR", nullptr);
  ASSERT_TRUE(started) << startError;
  const DWORD waited = WaitForSingleObject(pi.hProcess, 60000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::error_code ec;
  fs::remove_all(dir, ec);
  ASSERT_EQ(waited, WAIT_OBJECT_0);
  EXPECT_EQ(code, 0u) << "exports that did not answer 2801";
}

}  // namespace
