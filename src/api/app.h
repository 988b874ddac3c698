// CHexlaneApp: the one application object. It owns the port list, the WiFi
// connection table and the WiFi watchers, and keeps the last result code,
// the database folder and the database the port-less exports work on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/port_list.h"
#include "api/wifi_table.h"
#include "api/wifi_watchers.h"
#include "deploydb/deploy_database.h"
#include "hexlane/hexlane.h"

namespace hx {

class CTerminalPort;

class CHexlaneApp {
 public:
  CHexlaneApp();
  ~CHexlaneApp();
  CHexlaneApp(const CHexlaneApp&) = delete;
  CHexlaneApp& operator=(const CHexlaneApp&) = delete;

  // Start-up: sockets (a message box and false when they cannot start) and
  // the database folder.
  bool InitInstance();

  // The result code HX_GetErrorCode reports: set by the exports that return
  // a handle or a count instead of a code.
  int32_t LastResult() const { return m_nLastResult.load(); }
  void SetLastResult(int32_t code) { m_nLastResult = code; }

  // The companion application's folder (with a trailing separator) and the
  // deployment database in it.
  const std::string& InstallDir() const { return m_strInstallDir; }
  CDeployDatabase& Database() { return m_db; }
  // Points the folder and the database at dir (start-up, and tests that need
  // a folder of their own). Not for use while a database export runs.
  void UseInstallDir(const std::string& dir);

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
  // The ports that the listener accepted, in list order.
  std::vector<std::shared_ptr<CTerminalPort>> AcceptedPorts();

  // Ports.
  int32_t OpenPort(int32_t kind, int32_t a, int32_t b, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                   int32_t c);
  int32_t ClosePort(int32_t link);
  void CloseAllPort();
  int32_t EnumUSB();
  int32_t ListWifiTerminals(int32_t* links, char* addresses, int32_t capacity);

  // The WiFi watchers' steps. A terminal that connected: its started port
  // joins the list and its address the table in one locked step; false (the
  // port left out, the connection closed and the refusal counted) when the
  // link cannot signal its port or the table is full.
  bool AdoptAcceptedPort(const std::shared_ptr<CTerminalPort>& port, const char* address);
  // A connection that ended: its entry is forgotten and its port, if the
  // connection had one, is taken from the list and returned.
  std::shared_ptr<CTerminalPort> TakeClosedConnection(const char* address, int32_t link);
  // The link of the terminal connected from address: 0 and *link set, or
  // 2811. An empty table is searched three times, a pause apart.
  int32_t LookupWifiAddress(const char* address, int32_t* link);
  // Whether the watcher threads run.
  bool WifiWatchersRunning() const { return m_watchers.Running(); }

  // Messages and the channel exchange where they reach past one port.
  // HX_MakeTrans: a non-empty address picks the WiFi terminal connected from it.
  int32_t MakeTrans(int32_t link, int32_t* command, int32_t send, void* data, int32_t* length, char* address);
  // HX_MSGUnRegister: on the WiFi listener also every accepted terminal's port.
  int32_t MSGUnRegister(int32_t link);

 private:
  // Tests fill and inspect the WiFi table directly (tests/support/app_access.h).
  friend struct AppTestAccess;

  std::atomic<int32_t> m_nLastResult{0};
  std::string m_strInstallDir;
  CDeployDatabase m_db;
  CWifiWatchers m_watchers;

  // Guards m_portList and m_wifiTable. Never held while a command waits or a
  // thread is joined.
  std::mutex m_portLock;
  CPortList m_portList;    // guarded by m_portLock
  CWifiTable m_wifiTable;  // guarded by m_portLock
};

// The application object, constructed when the library is loaded.
CHexlaneApp& theApp();
// What the application object's start-up routine reported; the library's
// load fails when it is false.
bool AppStarted();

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
