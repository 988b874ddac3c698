// A scripted transport for tests: records every call, lets a test queue
// received bytes, answer sent packets and inject failures.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "link/itransport.h"

namespace hxtest {

struct Call {
  std::string fn;
  std::vector<int64_t> args;
  std::vector<uint8_t> data;  // packet or key bytes, when the call carries some
};

class FakeTransport : public hx::ITransport {
 public:
  FakeTransport();
  ~FakeTransport() override;

  // --- what a test sets up (all thread-safe) ---
  void FailNextOpen(int32_t linkErr);  // OpenLink gives 0 once, GetLinkErr this code
  void SetNextLink(int32_t link);      // handle of the next OpenLink
  void SetPortParamResult(int32_t r);
  void SetReadEventResult(int32_t r);
  void SetCloseLinkResult(int32_t r);
  void QueueSendResults(std::vector<int32_t> results);  // taken one per SendPacket, then 0
  void SetBufferFullStat(bool usable, uint8_t flag);
  void QueueResendResults(std::vector<int32_t> results);
  void SetUsb(int32_t count, int32_t nameLen, int32_t linkErr);
  // Called at every PurgeErrStat, with the link (outside nothing: under the fake's lock).
  void OnPurgeErrStat(std::function<void(int32_t link)> handler);
  // Answers every packet sent on any link; replies are queued by the handler.
  void OnSend(std::function<void(int32_t link, const std::vector<uint8_t>& packet)> handler);

  // Bytes the terminal "sent": appended to the link's buffer, read event set.
  void Receive(int32_t link, const std::vector<uint8_t>& bytes, const std::string& from = "");
  // Several reads queued at once: each is handed out by ReadPacket calls of
  // its own (never joined with the next), so the receiver sees exactly these
  // read boundaries without pauses between them.
  // from, when given, becomes the sender address of the link's reads.
  void ReceiveReads(int32_t link, const std::vector<std::vector<uint8_t>>& reads, const std::string& from = "");
  // ReadPacket hands out at most n bytes a call (0: no limit).
  void SetReadChunk(int32_t n);
  // Bytes of the link not read yet.
  size_t Unread(int32_t link);
  // Drops what is kept about a link that is gone (long runs open many).
  void ForgetLink(int32_t link);
  // A link error for a command code, reported at the next GetCommunErrStat.
  void InjectCommError(int32_t link, int32_t error, int32_t command);
  // WiFi watchers: a new connection / a closed one.
  void Accept(int32_t link, const std::string& address);
  void CloseConnection(int32_t link, const std::string& address);

  // Quiet: no event is ever set (read, accept, close), for a harness that
  // pumps the library on its own thread while no library thread waits.
  void SetQuiet(bool quiet);

  // --- what a test reads ---
  std::vector<Call> Calls();
  int32_t Count(const std::string& fn);
  std::vector<std::vector<uint8_t>> Sent(int32_t link);  // packets in order, attempt byte as sent
  hx::Event* ReadEvent(int32_t link);
  void ClearCalls();

  // --- ITransport ---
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

 private:
  struct Link {
    hx::Event* readEvent = nullptr;
    std::deque<uint8_t> rx;
    std::deque<size_t> bounds;  // sizes of the reads at the front of rx, when queued as reads
    std::string rxFrom;
    std::deque<std::pair<int32_t, int32_t>> commErrors;
    std::vector<std::vector<uint8_t>> sent;
  };
  void Signal(hx::Event* event);  // caller holds m_
  void Record(const std::string& fn, std::vector<int64_t> args, std::vector<uint8_t> data = {});

  std::recursive_mutex m_;
  std::vector<Call> calls_;
  std::map<int32_t, Link> links_;
  int32_t nextLink_ = 0x100;
  int32_t failOpen_ = 0;
  int32_t linkErr_ = 0;
  int32_t portParamResult_ = 0, readEventResult_ = 0, closeLinkResult_ = 0;
  std::deque<int32_t> sendResults_, resendResults_;
  bool bufferUsable_ = true;
  uint8_t bufferFlag_ = 1;
  int32_t usbCount_ = 0, usbNameLen_ = 0;
  int32_t readChunk_ = 0;
  bool quiet_ = false;
  std::function<void(int32_t, const std::vector<uint8_t>&)> onSend_;
  std::function<void(int32_t)> onPurgeErrStat_;
  hx::Event* acceptEvent_ = nullptr;
  hx::Event* closeEvent_ = nullptr;
  std::deque<std::pair<int32_t, std::string>> accepts_, closes_;
};

}  // namespace hxtest
