// The message and channel exports that reach past one port: addressing a
// WiFi terminal by its address, and unregistering every accepted terminal's
// window through the listener.
#include <vector>

#include "api/app.h"
#include "api/terminal_port.h"
#include "commands/channel_exchange.h"
#include "commands/messages.h"
#include "link/itransport.h"

namespace hx {

int32_t CHexlaneApp::MakeTrans(int32_t link, int32_t* command, int32_t send, void* data, int32_t* length,
                               char* address) {
  if (address && address[0]) {
    if (const int32_t r = LookupWifiAddress(address, &link)) return r;
  }
  return WithPort(link,
                  [&](CTerminalPort& p) { return hx::MakeTrans(p.Commands(), command, send, data, length, address); });
}

int32_t CHexlaneApp::MSGUnRegister(int32_t link) {
  const int32_t r = WithPort(link, [](CTerminalPort& p) { return hx::MSGUnRegister(p.Inbox()); });
  if (r != 0 || link != kWifiListenerHandle) return r;
  for (const auto& p : AcceptedPorts()) hx::MSGUnRegister(p->Inbox());
  return 0;
}

}  // namespace hx
