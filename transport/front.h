// The transport's calls, the same on every system: the handle table, the
// checks, the locks, the resend history and the last-error record over a
// backend (backend.h) that opens lines and the listener and runs the I/O.
// PosixTransport and Win32Transport are this front over their backend.
#pragma once

#include <memory>

#include "link/itransport.h"
#include "transport/backend.h"

namespace hxt {

class TransportFront : public hx::ITransport {
 public:
  explicit TransportFront(std::unique_ptr<Backend> backend);
  ~TransportFront() override;  // closes every link
  TransportFront(const TransportFront&) = delete;
  TransportFront& operator=(const TransportFront&) = delete;

  int32_t OpenLink(int32_t kind, int32_t a, int32_t b, int32_t c) override;
  int32_t SetPortParam(int32_t link, int32_t baud, int32_t dataBits, int32_t parity, int32_t stopBits,
                       int32_t flow) override;
  int32_t SetReadEvent(int32_t link, hx::Event* readEvent) override;
  int32_t CloseLink(int32_t link) override;
  int32_t CloseAllLink() override;
  int32_t GetLinkErr() override;

  int32_t EnumUsbDev() override;
  int32_t GetUsbNameLen() override;
  int32_t GetUsbDevName(int32_t index, char* buffer, int32_t bufferLen) override;
  int32_t SetLinkLevel(int32_t level) override;

  int32_t PurgeErrStat(int32_t link) override;
  int32_t SendPacket(int32_t link, int32_t length, const uint8_t* packet, const char* text, int32_t channel) override;
  bool GetBufferFullStat(int32_t link, int32_t channel, int32_t length, uint8_t* flag) override;
  int32_t PurgeSendBuf(int32_t link, int32_t channel, const uint8_t* purgeKey) override;
  int32_t ReadPacket(int32_t link, uint8_t* buffer, int32_t maxLength, char* address) override;
  int32_t GetCommunErrStat(int32_t link, int32_t* command) override;
  int32_t ResetReadEvent(int32_t link) override;
  int32_t ResendErrorPacket(int32_t link, int32_t command, const uint8_t* resendKey) override;
  int32_t SetTransStatus(int32_t link, int32_t status) override;

  int32_t SetAcceptEvent(hx::Event* event) override;
  int32_t SetAcceptCloseEvent(hx::Event* event) override;
  int32_t GetWifiNewAccept(int32_t* link, char* address) override;
  int32_t GetWifiCloseIP(int32_t* link, char* address) override;
  void SetRefusalSink(hx::RefusalSink sink) override;

  // What SetTransStatus and SetLinkLevel stored (-1: unknown link).
  int32_t TransStatus(int32_t link);
  int32_t LinkLevel();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hxt
