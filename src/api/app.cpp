#include "api/app.h"

#include <cstdlib>

#include "link/itransport.h"
#include "api/wifi_watchers.h"
#include "platform/path.h"
#include "protocol/assembly.h"

namespace hx {
std::string ChooseInstallDir(const char* envValue) {
  if (!envValue || !*envValue) return kDefaultInstallDir;
  std::string dir = envValue;
  if (dir.back() != PathSeparator()) dir += PathSeparator();
  return dir;
}
}  // namespace hx

CHexlaneApp::CHexlaneApp() {
  // Library-wide state that the destructor's closing of ports still uses is
  // made first, so that it is destroyed after this object.
  hx::SharedReceive();
  hx::BcastAckEvent();
  hx::BcastDataEvent();
  hx::PrepareWifiWatchers();
}
CHexlaneApp::~CHexlaneApp() {
  // Ports still open at unload are closed, so that no receive thread runs on
  // into code that is being unloaded.
  bool open;
  {
    std::lock_guard<std::mutex> lock(m_portLock);
    open = !m_portList.empty();
  }
  if (open) CloseAllPort();
}

bool CHexlaneApp::InitInstance() {
  // Sockets need no start-up on POSIX.
  m_strInstallDir = hx::ChooseInstallDir(std::getenv("HEXLANE_INSTALL_DIR"));
  m_db.m_strPath = m_strInstallDir + hx::kDatabaseFileName;
  return true;
}

namespace {
struct AppHolder {
  CHexlaneApp app;
  AppHolder() { app.InitInstance(); }
};
}  // namespace

CHexlaneApp& theApp() {
  static AppHolder holder;
  return holder.app;
}

int32_t CHexlaneApp::EnumUSB() {
  m_nLastResult = 0;
  const int32_t n = hx::Transport().EnumUsbDev();
  m_nLastResult = hx::Transport().GetLinkErr();
  return n;
}
