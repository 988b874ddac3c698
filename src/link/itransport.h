// The seam between the library and the bytes: every call the library makes to
// the transport goes through this interface, so tests can put a scripted fake
// in the place of the real links.
#pragma once

#include <cstdint>

#include "platform/event.h"

namespace hx {

constexpr int32_t kWifiListenerHandle = 0x9000;
constexpr int32_t kAddressLen = 20;  // address texts, NUL included
constexpr int32_t kPurgeKeyLen = 9;
constexpr int32_t kResendKeyLen = 14;

// Told of each connection the transport closed at once because it could not
// serve it; reason is a result code (HX_ERR_NO_DESCRIPTOR, HX_ERR_NO_MEMORY).
using RefusalSink = void (*)(int32_t reason);

class ITransport {
 public:
  virtual ~ITransport() = default;

  // Returns a non-zero link handle, or 0 with the reason in GetLinkErr.
  virtual int32_t OpenLink(int32_t kind, int32_t a, int32_t b, int32_t c) = 0;
  virtual int32_t SetPortParam(int32_t link, int32_t baud, int32_t dataBits, int32_t parity, int32_t stopBits,
                               int32_t flow) = 0;
  // The event is set while received data waits and reset when all is read.
  virtual int32_t SetReadEvent(int32_t link, Event* readEvent) = 0;
  virtual int32_t CloseLink(int32_t link) = 0;
  virtual int32_t CloseAllLink() = 0;
  virtual int32_t GetLinkErr() = 0;

  virtual int32_t EnumUsbDev() = 0;
  virtual int32_t GetUsbNameLen() = 0;
  virtual int32_t GetUsbDevName(int32_t index, char* buffer, int32_t bufferLen) = 0;
  virtual int32_t SetLinkLevel(int32_t level) = 0;

  virtual int32_t PurgeErrStat(int32_t link) = 0;
  // 0 queued, 2508 send buffer full, other: error.
  virtual int32_t SendPacket(int32_t link, int32_t length, const uint8_t* packet, const char* text,
                             int32_t channel) = 0;
  // False: the link is unusable. True with *flag non-zero: room to send again.
  virtual bool GetBufferFullStat(int32_t link, int32_t channel, int32_t length, uint8_t* flag) = 0;
  virtual int32_t PurgeSendBuf(int32_t link, int32_t channel, const uint8_t* purgeKey) = 0;
  // Bytes copied (0: none); address receives the sender's address text (kAddressLen bytes).
  virtual int32_t ReadPacket(int32_t link, uint8_t* buffer, int32_t maxLength, char* address) = 0;
  // Non-zero: a link error for the command code written to *command.
  virtual int32_t GetCommunErrStat(int32_t link, int32_t* command) = 0;
  virtual int32_t ResetReadEvent(int32_t link) = 0;
  virtual int32_t ResendErrorPacket(int32_t link, int32_t command, const uint8_t* resendKey) = 0;
  virtual int32_t SetTransStatus(int32_t link, int32_t status) = 0;

  virtual int32_t SetAcceptEvent(Event* event) = 0;
  virtual int32_t SetAcceptCloseEvent(Event* event) = 0;
  virtual int32_t GetWifiNewAccept(int32_t* link, char* address) = 0;
  virtual int32_t GetWifiCloseIP(int32_t* link, char* address) = 0;

  // Where refusals go; a transport that never refuses need not keep it.
  virtual void SetRefusalSink(RefusalSink sink) { (void)sink; }
};

// The transport in use. Until one is installed this is a transport whose every
// link fails to open (2501).
ITransport& Transport();
// Installs a transport (not owned), with its refusals going to RecordRefusal;
// null restores the failing one.
void SetTransport(ITransport* transport);

}  // namespace hx
