// CHexlaneApp: the one application object. It owns the port list and the
// WiFi connection table, keeps the last result code and the database folder,
// and runs the port-less operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "api/port_list.h"
#include "deploydb/deploy_database.h"
#include "hexlane/hexlane.h"
#include "platform/thread.h"

class CTerminalPort;

constexpr int32_t kWifiTableSize = 2000;

class CHexlaneApp {
 public:
  CHexlaneApp();
  ~CHexlaneApp();

  // Start-up: sockets (a message box and false when they cannot start) and
  // the database folder.
  bool InitInstance();

  std::atomic<int32_t> m_nLastResult{0};
  std::unique_ptr<hx::Thread> m_hAcceptThread;
  std::unique_ptr<hx::Thread> m_hCloseThread;
  std::string m_strInstallDir;
  CDeployDatabase m_db;
  CPortList m_portList;
  char m_aWifiAddr[kWifiTableSize][20] = {};
  int32_t m_ahWifiLink[kWifiTableSize] = {};
  int32_t m_nWifiCount = 0;

  // Guards m_portList and the WiFi table. Never held while a command waits.
  std::mutex m_portLock;
  // Serialises starting and stopping the WiFi watchers (m_hAcceptThread,
  // m_hCloseThread), so each watcher thread is started and joined once.
  // Taken before m_portLock, never while holding it.
  std::mutex m_watchLock;

  // First port in list order with this link handle, or null, in constant
  // time. The returned reference keeps the port alive while a command runs on it.
  std::shared_ptr<CTerminalPort> FindPort(int32_t link);

  // Runs op on the port of link, or returns 2802 when there is none.
  template <typename Op>
  int32_t WithPort(int32_t link, Op&& op) {
    std::shared_ptr<CTerminalPort> port = FindPort(link);
    if (!port) return HX_ERR_NO_PORT;
    return op(*port);
  }

  // Ports.
  int32_t OpenPort(int32_t kind, int32_t a, int32_t b, int32_t p1, int32_t p2, int32_t p3,
                   int32_t p4, int32_t p5, int32_t c);
  int32_t ClosePort(int32_t link);
  void CloseAllPort();
  int32_t EnumUSB();
  int32_t ListWifiTerminals(int32_t* links, char* addresses, int32_t capacity);

  // Messages and the channel exchange where they reach past one port.
  // HX_MakeTrans: a non-empty address picks the WiFi terminal connected from it.
  int32_t MakeTrans(int32_t link, int32_t* command, int32_t send, void* data, int32_t* length, char* address);
  // HX_MSGUnRegister: on the WiFi listener also every accepted terminal's port.
  int32_t MSGUnRegister(int32_t link);

  // File tools.
  int32_t EncryptFile(const char* source, const char* target);
  int32_t ConvertFile(const char* source, const char* target, int32_t sourceSep,
                      const char* sourceWidths, int32_t fields, int32_t targetSep,
                      const char* targetWidths);

  // Deployment database.
  int32_t SetFilesList(const char* pName, const char* pSource, const char* pDest,
                       int32_t nOverwrite, int32_t nProject, int32_t nAction,
                       const char* pWhereList, const char* pSetList);
  int32_t SetPackageList(const char* pDeployName, const char* pPackageName, int32_t nProject,
                         const char* pProjectPath, int32_t nFW, const char* pFWPath,
                         int32_t nProgram, const char* pProgramPath, int32_t nFileList,
                         const char* pFileListName, int32_t nAction, const char* pWhereList,
                         const char* pSetList);
  int32_t SetDeployList(const char* pSetTime, const char* pDeployName, const char* pPackageName,
                        const char* pSiteName, const char* pDevice, const char* pDeployTime,
                        int32_t nDeployStatus, const char* pUpgradeTime, int32_t nUpgradeStatus,
                        int32_t nAction, const char* pWhereList, const char* pSetList);
  // Reads a package file and undoes its encryption into buffer.
  int32_t DecryptPackage(const char* path, void* buffer, int32_t* length);
  int32_t SetDeployAbort(const char* pSetTime, const char* pDeployName, const char* pSiteName,
                         int32_t nAction, const char* pWhereList, const char* pSetList);
};

// The application object, constructed when the library is loaded.
CHexlaneApp& theApp();
// What the application object's start-up routine reported; the library's
// load fails when it is false.
bool AppStarted();

namespace hx {
// The companion application's folder: the value of HEXLANE_INSTALL_DIR with a
// trailing separator, or the default folder when the variable is unset or empty.
std::string ChooseInstallDir(const char* envValue);
// The default folder. On Windows it follows the WOW64 probe (wow64: 1 for a
// 32-bit process on 64-bit Windows; 0, or 2 when the probe is unavailable).
std::string DefaultInstallDir(int32_t wow64);
#ifdef _WIN32
constexpr const char* kInstallDirWow64 = "C:\\Program Files (x86)\\ZORVAN\\Haldimar\\";
constexpr const char* kInstallDirNative = "C:\\Program Files\\ZORVAN\\Haldimar\\";
#else
constexpr const char* kDefaultInstallDir = "/opt/ZORVAN/Haldimar/";
#endif
// The string resource shown when the sockets service cannot start.
constexpr int32_t kIdsSocketsFailed = 101;
constexpr const char* kDatabaseFileName = "Haldimar.db";
}  // namespace hx
