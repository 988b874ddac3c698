#include "api/app.h"

#include <cstdlib>

#include "link/itransport.h"

namespace hx {
std::string ChooseInstallDir(const char* envValue) {
  if (!envValue || !*envValue) return kDefaultInstallDir;
  std::string dir = envValue;
  if (dir.back() != '/') dir += '/';
  return dir;
}
}  // namespace hx

CHexlaneApp::CHexlaneApp() = default;
CHexlaneApp::~CHexlaneApp() = default;

bool CHexlaneApp::InitInstance() {
  // Sockets need no start-up on POSIX.
  m_strInstallDir = hx::ChooseInstallDir(std::getenv("HEXLANE_INSTALL_DIR"));
  m_db.m_strPath = m_strInstallDir + hx::kDatabaseFileName;
  return true;
}

CHexlaneApp& theApp() {
  // Never destroyed: ports left open at unload are the application's to close,
  // and their threads must not outlive the object they use.
  static CHexlaneApp* app = [] {
    auto* a = new CHexlaneApp();
    a->InitInstance();
    return a;
  }();
  return *app;
}

namespace {
// Constructs the application object when the library is loaded.
[[maybe_unused]] const bool g_loaded = (theApp(), true);
}  // namespace

int32_t CHexlaneApp::EnumUSB() {
  m_nLastResult = 0;
  const int32_t n = hx::Transport().EnumUsbDev();
  m_nLastResult = hx::Transport().GetLinkErr();
  return n;
}
