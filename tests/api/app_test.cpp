// The application object: last result code, USB pass-through, port lookup
// before any port exists, the start-up folder choice, loading the library.
#include <cstring>
#include <gtest/gtest.h>

#include "api/app.h"
#include "hexlane/hexlane.h"
#include "platform/startup.h"
#include "support/fake_transport.h"
#include "support/shared_lib.h"

namespace {

using hx::CHexlaneApp;
using hx::theApp;

// Runs the exports against a recording fake instead of real links. Ports are closed while the fake
// is still installed, because closing may need the transport; only then is it taken away.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override { hx::SetTransport(&fake); }
  void TearDown() override {
    HX_CloseAllPort();
    hx::SetTransport(nullptr);
  }
  hxtest::FakeTransport fake;
};

// Works through symbols looked up by name, so the state tested is that of the newly loaded library
// and not what earlier tests left in this program.
TEST(LibraryLoad, FreshLibraryHasNoLastResultAndConstructsTheApp) {
  // A fresh load of the shared library, separate from this test program's copy.
  hxtest::SharedLib lib(HEXLANE_SHARED_LIB);
  ASSERT_TRUE(lib.Loaded()) << lib.Error();
  auto getErr = lib.Symbol<int32_t(HXAPI*)()>("HX_GetErrorCode");
  auto disk = lib.Symbol<int32_t(HXAPI*)(int32_t, const int32_t*, int32_t*, int32_t*, int32_t*)>("HX_GetDiskSize");
  ASSERT_NE(getErr, nullptr);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(getErr(), 0);
  // The outputs start at 7 so that a value written by the refused call, even a zero, would show.
  int32_t d = 0, t = 7, u = 7, f = 7;
  EXPECT_EQ(disk(0x1234, &d, &t, &u, &f), HX_ERR_NO_PORT);
  EXPECT_EQ(t, 7);
  // The class name itself must not be found as an exported symbol.
  EXPECT_EQ(lib.Symbol<void*>("CHexlaneApp"), nullptr);
}

TEST_F(AppTest, FailedOpenSetsLastResultAndEnumUsbOverwritesIt) {
  // The open answers 0 instead of a handle, so the reason 2501 can only be read through the last
  // result code.
  fake.FailNextOpen(2501);
  EXPECT_EQ(HX_OpenPort(4, 0, 0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(HX_GetErrorCode(), 2501);
  EXPECT_EQ(HX_GetErrorCode(), 2501) << "reading the code changes nothing";

  // The fake takes the device count, the longest name length and the result code. A successful
  // enumeration must also store its 0, replacing the 2501 left by the failed open.
  fake.SetUsb(3, 17, 0);
  EXPECT_EQ(HX_EnumUSB(), 3);
  EXPECT_EQ(HX_GetErrorCode(), 0);
  fake.SetUsb(0, 0, 2505);
  EXPECT_EQ(HX_EnumUSB(), 0);
  EXPECT_EQ(HX_GetErrorCode(), 2505);
}

TEST_F(AppTest, UsbNameAndLevelPassThroughUnchanged) {
  fake.SetUsb(2, 17, 0);
  EXPECT_EQ(HX_GetUSBNameMaxLen(), 17);
  char name[32] = {};
  EXPECT_EQ(HX_GetUSBName(1, name, sizeof name), 0);
  EXPECT_STREQ(name, "usb-1");
  // Index 5 lies past the two devices set above; the transport's own code comes back unchanged.
  EXPECT_EQ(HX_GetUSBName(5, name, sizeof name), 2502);
  EXPECT_EQ(HX_SetCommincLevel(4), 40);
  const auto calls = fake.Calls();
  // Asserted, not just expected: back() on an empty vector is undefined.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().fn, "SetLinkLevel");
  EXPECT_EQ(calls.back().args, (std::vector<int64_t>{4}));
}

// No port is opened here, so each handle-taking export must refuse at the handle lookup. The
// arguments are otherwise plausible, which keeps 2802 from being confused with an argument error.
TEST_F(AppTest, PortBoundExportsWithoutPortsAnswer2802AndLeaveOutputs) {
  int32_t disk = 0, total = -1, used = -1, freeSpace = -1, count = -1, size = 64;
  char buf[64];
  EXPECT_EQ(HX_GetDiskSize(0x100, &disk, &total, &used, &freeSpace), HX_ERR_NO_PORT);
  EXPECT_EQ(total, -1);
  EXPECT_EQ(HX_DirDisk(0x100, "/", &count, buf, &size), HX_ERR_NO_PORT);
  EXPECT_EQ(count, -1) << "2802 leaves the count untouched";
  EXPECT_EQ(HX_FormatDisk(0x100, &disk), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_CreateFolder(0x100, "A"), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_DeleteFolder(0x100, "A"), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_RenameFile(0x100, "A", "B.TXT"), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_DeleteFile(0x100, "A"), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_UploadFile(0x100, "A", "/tmp/x", 0), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_DownloadFile(0x100, "/tmp/x", "A", 0, 0), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_GetPDTProtocolVer(0x100, &total, &used), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_GetPDTInformation(0x100, buf, buf, buf, buf, buf, buf, buf, buf), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_SetPDTTime(0x100, "20260101120000"), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_SetAgentID(0x100, "AAAA", "BBBB"), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_SetServiceID(0x100, "AAAAAAAA", ""), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_GetServiceID(0x100, reinterpret_cast<unsigned char*>(buf), reinterpret_cast<unsigned char*>(buf)),
            HX_ERR_NO_PORT);
  EXPECT_EQ(HX_SendMessage(0x100, "a", "b", "c", "d", 1), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_UpgradeFW(0x100, "/tmp/x", 0), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_SendScanHID(0x100, "a", "b", "c", "d", 1), HX_ERR_NO_PORT);
  int32_t cmd = 160, len = 1;
  char addr[20] = {};
  EXPECT_EQ(HX_MakeTrans(0x100, &cmd, 1, buf, &len, addr), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_DownloadMultiFile(0x100, "/tmp/x", "A", 0, 2, 0, 0), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_DownloadEncryptFile(0x100, "/tmp/x", "A", 0, 0), HX_ERR_NO_PORT);
  // The buffer's address merely serves as a non-null window handle.
  EXPECT_EQ(HX_MSGRegister(0x100, reinterpret_cast<HXWND>(buf)), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_MSGUnRegister(0x100), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_MSGGetData(0x100, &cmd, buf, buf, buf, buf), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_MSGGetDataEx(0x100, &cmd, buf, buf, buf, buf, 0), HX_ERR_NO_PORT);
  EXPECT_EQ(HX_ClosePort(0x100), HX_ERR_NO_PORT);
  // The refusals must come before any traffic: nothing was sent and no link's error state was
  // purged.
  EXPECT_EQ(fake.Count("SendPacket"), 0);
  EXPECT_EQ(fake.Count("PurgeErrStat"), 0);
}

TEST(InstallDir, EnvironmentFolderGetsASeparatorElseTheDefault) {
#ifdef _WIN32
  // The expected default follows the same probe the code uses, so the test holds for both 32-bit
  // and 64-bit builds.
  const std::string def =
      hx::IsWow64() == 1 ? "C:\\Program Files (x86)\\ZORVAN\\Haldimar\\" : "C:\\Program Files\\ZORVAN\\Haldimar\\";
  EXPECT_EQ(hx::ChooseInstallDir(nullptr), def);
  EXPECT_EQ(hx::ChooseInstallDir(""), def);
  EXPECT_EQ(hx::ChooseInstallDir("D:\\hx"), "D:\\hx\\");
  EXPECT_EQ(hx::ChooseInstallDir("D:\\hx\\"), "D:\\hx\\");
  // A forward slash counts as a closing separator on Windows too, so no backslash is added.
  EXPECT_EQ(hx::ChooseInstallDir("D:/hx/"), "D:/hx/");
#else
  EXPECT_EQ(hx::ChooseInstallDir(nullptr), "/opt/ZORVAN/Haldimar/");
  EXPECT_EQ(hx::ChooseInstallDir(""), "/opt/ZORVAN/Haldimar/");
  EXPECT_EQ(hx::ChooseInstallDir("/srv/hx"), "/srv/hx/");
  EXPECT_EQ(hx::ChooseInstallDir("/srv/hx/"), "/srv/hx/");
#endif
  // The database path is formed by plain joining, which works only because the chosen folder ends
  // in a separator.
  EXPECT_EQ(theApp().Database().m_strPath, theApp().InstallDir() + "Haldimar.db");
}

TEST(InstallDir, TheWow64ProbeChoosesTheProgramFilesFolder) {
#ifdef _WIN32
  EXPECT_EQ(hx::DefaultInstallDir(1), "C:\\Program Files (x86)\\ZORVAN\\Haldimar\\");
  EXPECT_EQ(hx::DefaultInstallDir(0), "C:\\Program Files\\ZORVAN\\Haldimar\\");
  // Only 1 selects the x86 folder; 2 falls back to the same folder as 0.
  EXPECT_EQ(hx::DefaultInstallDir(2), "C:\\Program Files\\ZORVAN\\Haldimar\\");
  const int32_t probe = hx::IsWow64();
  EXPECT_TRUE(probe == 0 || probe == 1) << "IsWow64Process exists on every supported Windows";
#else
  EXPECT_EQ(hx::IsWow64(), 2);
  // Outside Windows the probe value has no influence: even 1 gives the one fixed folder.
  EXPECT_EQ(hx::DefaultInstallDir(1), "/opt/ZORVAN/Haldimar/");
#endif
}

// Uses an application object of its own, so the failed start does not disturb theApp, which other
// tests share.
TEST(Startup, SocketsThatCannotStartShowString101AndFailTheStart) {
  CHexlaneApp app;
  hx::testing::FailSocketStartup(true);
  const bool started = app.InitInstance();
  // Switched off at once, since the second InitInstance below must succeed on the same object: a
  // failed start can be repeated.
  hx::testing::FailSocketStartup(false);
  EXPECT_FALSE(started);
#ifdef _WIN32
  EXPECT_EQ(hx::testing::LastShownMessage(), "Windows sockets \u555f\u59cb\u5931\u6557\u3002");
#endif
  EXPECT_TRUE(app.InstallDir().empty()) << "start-up stops before choosing the folder";
  EXPECT_TRUE(app.InitInstance());
}

TEST(ResultText, GivesSentencesForFixedCodesAndTerminalRefusals) {
  char buf[128];
  EXPECT_GT(HXX_ResultText(2509, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "the terminal did not answer in time");
  // Refusal codes are the terminal's status added to 2600: 2605 gives status 5, and 2599 gives -1.
  HXX_ResultText(2605, buf, sizeof buf);
  EXPECT_STREQ(buf, "the terminal refused the command (status 5)");
  HXX_ResultText(2599, buf, sizeof buf);
  EXPECT_STREQ(buf, "the terminal refused the command (status -1)");
  char small[5];
  // Five bytes hold four characters and the terminator, yet the return is the length of the whole
  // sentence, 33, so a caller can notice the cut.
  const int32_t full = HXX_ResultText(2802, small, sizeof small);
  EXPECT_EQ(full, static_cast<int32_t>(std::string("no open port has this link handle").size()));
  EXPECT_STREQ(small, "no o");
}

TEST(ResultName, NamesCodesAsThePublicHeaderDoes) {
  // 2600 itself, status 0, has no name, and neither has the unassigned 2999; both give an empty
  // text and length 0.
  const struct {
    int32_t code;
    const char* name;
  } cases[] = {
      {HX_OK, "HX_OK"},
      {2509, "HX_ERR_TIMEOUT"},
      {2503, "HX_ERR_LINK_LOST"},
      {2853, "HX_ERR_PACKAGE_MISSING"},
      {2605, "HX_ERR_TERMINAL_BASE+5"},
      {2599, "HX_ERR_TERMINAL_BASE-1"},
      {2600, ""},
      {2999, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Starts as "x" so that an empty name passes only if the terminator is really written.
    char buf[64] = "x";
    EXPECT_EQ(HXX_ResultName(c.code, buf, sizeof buf), static_cast<int32_t>(std::strlen(c.name)));
    EXPECT_STREQ(buf, c.name);
  }
  char small[7];
  EXPECT_EQ(HXX_ResultName(HX_ERR_TIMEOUT, small, sizeof small), 14);
  EXPECT_STREQ(small, "HX_ERR");
  // With no buffer the call only measures: 14 characters, so 15 bytes would hold the name.
  EXPECT_EQ(HXX_ResultName(HX_ERR_TIMEOUT, nullptr, 0), 14);
}

// The constants C programs see are the ones C++ sees.
extern "C" int32_t HxCHeaderCode(int32_t which);
TEST(ResultName, CAndCppSeeTheSameConstants) {
  EXPECT_EQ(HxCHeaderCode(0), HX_ERR_TIMEOUT);
  EXPECT_EQ(HxCHeaderCode(1), HX_ERR_LINK_HANDLE);
  // The C function has no case for 2; its default branch returns HX_OK.
  EXPECT_EQ(HxCHeaderCode(2), HX_OK);
}

}  // namespace

#ifndef _WIN32  // Windows cannot join threads while a DLL unloads (loader lock)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/clock.h"
#include "tests/sim/sim_fixture.h"

namespace {

// Unloads the library while a listener and a connected terminal are still open, then checks from
// the terminal's side of the socket that both are gone.
TEST(LibraryLoad, UnloadingWithPortsStillOpenClosesThem) {
  hxtest::SharedLib lib(HEXLANE_SHARED_LIB);
  ASSERT_TRUE(lib.Loaded()) << lib.Error();
  auto open = lib.Symbol<int32_t (*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)>(
      "HX_OpenPort");
  auto list = lib.Symbol<int32_t (*)(int32_t*, char*, int32_t)>("HXX_ListWifiTerminals");
  ASSERT_TRUE(open && list);
  const uint16_t port = simtest::FreePort();
  ASSERT_EQ(open(3, port, 0x7F000001, 0, 0, 0, 0, 0, 0), 0x9000);

  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // connect can succeed before the library has accepted the connection, so the terminal count is
  // polled until it leaves 0. Without this wait the unload might meet only the listener.
  for (int i = 0; i < 20000 && list(nullptr, nullptr, 0) == 0; ++i) hx::SleepMs(1);
  ASSERT_EQ(list(nullptr, nullptr, 0), 1) << "the terminal has its port";

  // From here the open and list pointers lead into unloaded code and must not be called.
  lib.Unload();  // the listener, the terminal's port and their threads go with the library
  char byte;
  // The socket belongs to the test and outlives the library; read returns 0 once the other end has
  // closed in order, while a reset would give -1.
  EXPECT_EQ(read(fd, &byte, 1), 0) << "the library closed the terminal's connection";
  close(fd);
  // A second attempt needs a fresh socket; it goes to the same address and must find nobody
  // listening.
  const int again = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(connect(again, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "the listener is closed";
  close(again);
}

}  // namespace
#endif
