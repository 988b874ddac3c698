// The transport over POSIX descriptors: TCP for WiFi terminals, ttys for serial
// and USB serial terminals. One event loop thread (event_loop.h) serves every
// link and the listener; a link's reader reads its descriptor directly
// (link.h). Tests may make instances of their own.
#pragma once

#include <memory>

#include "link/itransport.h"

namespace hxt {

class PosixTransport final : public hx::ITransport {
 public:
  PosixTransport();
  ~PosixTransport() override;  // closes every link
  PosixTransport(const PosixTransport&) = delete;
  PosixTransport& operator=(const PosixTransport&) = delete;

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
