// Holds the transport in use; a transport that opens nothing stands in until
// the library (or a test) installs one.
#include <atomic>

#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "link/refusals.h"

namespace hx {

namespace {

// Callers reach the link layer through Transport(), which dereferences one process-wide atomic
// pointer. It starts at a built-in object with fixed answers that touch no device, and
// SetTransport swaps it at run time. The release store there pairs with the acquire load in
// Transport(), so a thread that sees a new transport also sees the setup done before it was
// published.
constexpr int32_t kCannotOpen = HX_ERR_LINK_OPEN;
constexpr int32_t kUnknownHandle = HX_ERR_LINK_HANDLE;

class NoTransport final : public ITransport {
 public:
  // The 0 carries no reason by itself; a caller that asks GetLinkErr next gets HX_ERR_LINK_OPEN.
  int32_t OpenLink(int32_t, int32_t, int32_t, int32_t) override { return 0; }
  int32_t SetPortParam(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override { return kUnknownHandle; }
  int32_t SetReadEvent(int32_t, Event*) override { return kUnknownHandle; }
  int32_t CloseLink(int32_t) override { return kUnknownHandle; }
  int32_t CloseAllLink() override { return 0; }
  int32_t GetLinkErr() override { return kCannotOpen; }
  int32_t EnumUsbDev() override { return 0; }
  int32_t GetUsbNameLen() override { return 0; }
  int32_t GetUsbDevName(int32_t, char*, int32_t) override { return kUnknownHandle; }
  int32_t SetLinkLevel(int32_t) override { return 0; }
  int32_t PurgeErrStat(int32_t) override { return 0; }
  int32_t SendPacket(int32_t, int32_t, const uint8_t*, const char*, int32_t) override { return kUnknownHandle; }
  bool GetBufferFullStat(int32_t, int32_t, int32_t, uint8_t*) override { return false; }
  int32_t PurgeSendBuf(int32_t, int32_t, const uint8_t*) override { return 0; }
  int32_t ReadPacket(int32_t, uint8_t*, int32_t, char*) override { return 0; }
  int32_t GetCommunErrStat(int32_t, int32_t*) override { return 0; }
  int32_t ResetReadEvent(int32_t) override { return 0; }
  int32_t ResendErrorPacket(int32_t, int32_t, const uint8_t*) override { return kUnknownHandle; }
  int32_t SetTransStatus(int32_t, int32_t) override { return 0; }
  int32_t SetAcceptEvent(Event*) override { return 0; }
  int32_t SetAcceptCloseEvent(Event*) override { return 0; }
  int32_t GetWifiNewAccept(int32_t*, char*) override { return kUnknownHandle; }
  int32_t GetWifiCloseIP(int32_t*, char*) override { return kUnknownHandle; }
};

NoTransport g_noTransport;
// Never null, so Transport() dereferences it unchecked. The pointer does not own its target:
// replacing a transport deletes nothing, and an installed one must outlive every use of the
// reference handed out.
std::atomic<ITransport*> g_transport{&g_noTransport};

}  // namespace

ITransport& Transport() { return *g_transport.load(std::memory_order_acquire); }

void SetTransport(ITransport* transport) {
  // Connected before the store below, so that a transport is not reachable through Transport()
  // until its refusals have somewhere to go.
  if (transport) transport->SetRefusalSink(&RecordRefusal);
  g_transport.store(transport ? transport : &g_noTransport, std::memory_order_release);
}

}  // namespace hx
