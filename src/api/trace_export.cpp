// HXX_SetPacketTrace: the packet trace of the link layer, for applications
// and the hexlane tool's --trace.
#include "hexlane/hexlane.h"
#include "link/packet_trace.h"

extern "C" int32_t HXAPI HXX_SetPacketTrace(HXX_PacketTraceCallback callback, void* context) {
  hx::SetPacketTrace(callback, context);
  return 0;
}
