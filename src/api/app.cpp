#include "api/app.h"

#include <cstdlib>

#include "link/itransport.h"
#include "platform/path.h"
#include "platform/startup.h"
#include "protocol/assembly.h"

namespace hx {
std::string DefaultInstallDir([[maybe_unused]] int32_t wow64) {
#ifdef _WIN32
  return wow64 == 1 ? kInstallDirWow64 : kInstallDirNative;
#else
  return kDefaultInstallDir;
#endif
}

std::string ChooseInstallDir(const char* envValue) {
  if (!envValue || !*envValue) return DefaultInstallDir(IsWow64());
  std::string dir = envValue;
  if (dir.back() != PathSeparator() && dir.back() != '/') dir += PathSeparator();
  return dir;
}

CHexlaneApp::CHexlaneApp() {
  // Library-wide state that the destructor's closing of ports still uses is
  // made first, so that it is destroyed after this object.
  SharedReceive();
  BcastAckEvent();
  BcastDataEvent();
  PrepareWifiWatchers();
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
  if (!StartSockets()) {
    ShowResourceMessage(kIdsSocketsFailed);
    return false;
  }
  UseInstallDir(ChooseInstallDir(std::getenv("HEXLANE_INSTALL_DIR")));
  return true;
}

namespace {
struct AppHolder {
  CHexlaneApp app;
  bool started;
  AppHolder() : started(app.InitInstance()) {}
};
AppHolder& Holder() {
  static AppHolder holder;
  return holder;
}
}  // namespace

CHexlaneApp& theApp() { return Holder().app; }
bool AppStarted() { return Holder().started; }

int32_t CHexlaneApp::EnumUSB() {
  m_nLastResult = 0;
  const int32_t n = Transport().EnumUsbDev();
  m_nLastResult = Transport().GetLinkErr();
  return n;
}

}  // namespace hx
