// CTerminalPort: one link to one terminal (or one accepted WiFi connection),
// a small owner of its parts: the link state, the receiver (receive thread,
// reply area, assemblies, watchdog, events), the inbox and the transfer
// state. Its operations forward to commands/ and transfer/.
#pragma once

#include <atomic>
#include <cstdint>

#include "commands/inbox.h"
#include "hexlane/hexlane.h"
#include "hexlane/hxwindow.h"
#include "link/link_state.h"
#include "platform/event.h"
#include "protocol/receiver.h"
#include "protocol/transaction.h"
#include "transfer/transfer_state.h"

namespace hx {

class CTerminalPort {
 public:
  CTerminalPort(int32_t kind, int32_t link);
  virtual ~CTerminalPort();
  CTerminalPort(const CTerminalPort&) = delete;
  CTerminalPort& operator=(const CTerminalPort&) = delete;

  // Starts the receive thread; false when it cannot be started.
  bool Start();
  // Called when the port leaves the port list: later commands fail with 2802
  // and a command still waiting is woken now with reason (2802 when the port
  // was closed, 2503 when its connection ended), while the object lives on
  // until its last user lets go.
  void Detach(int32_t reason = HX_ERR_NO_PORT);
  bool IsDetached() const { return m_link.IsDetached(); }

  int32_t Handle() const { return m_link.Handle(); }
  int32_t Kind() const { return m_link.Kind(); }
  bool IsAccepted() const { return m_bAccepted.load() != 0; }
  void MarkAccepted() { m_bAccepted = 1; }
  // Given to the transport with SetReadEvent.
  hx::Event& ReadEvent() { return m_receiver.ReadEvent(); }
  int32_t ReplyTimeoutMs() const { return m_commands.ReplyTimeoutMs(); }

  // The parts, for the operations built on them (and their tests).
  hx::CLinkState& Link() { return m_link; }
  hx::CReceiver& Receiver() { return m_receiver; }
  hx::CInbox& Inbox() { return m_inbox; }
  hx::CTransferState& Transfer() { return m_transfer; }
  hx::CCommandPort& Commands() { return m_commands; }

  // --- operations behind the exports ---
  int32_t GetDiskSize(const int32_t* disk, int32_t* total, int32_t* used, int32_t* free);
  int32_t DirDisk(const char* path, int32_t* count, void* buffer, int32_t* size);
  int32_t FormatDisk(const int32_t* disk);
  int32_t CreateFolder(const char* path);
  int32_t DeleteFolder(const char* path);
  int32_t RenameFile(const char* path, const char* newName);
  int32_t DeleteFile(const char* path);
  int32_t GetPDTProtocolVer(int32_t* first, int32_t* second);
  int32_t GetPDTInformation(char* out[8]);
  int32_t SetPDTTime(const void* time14);
  int32_t SetAgentID(const char* a, const char* b);
  int32_t SetServiceID(const char* a, const char* b);
  int32_t GetServiceID(unsigned char* id8, unsigned char* rest);
  int32_t SendMessage(const char* t1, const char* t2, const char* t3, const void* data, int32_t n);
  int32_t SendScanHID(const char* t1, const char* t2, const char* t3, const void* data, int32_t n);
  int32_t MakeTrans(int32_t* command, int32_t send, void* data, int32_t* length, char* address);
  int32_t MSGRegister(HXWND window);
  int32_t MSGUnRegister();
  int32_t MSGGetData(int32_t* kind, char* t1, char* t2, char* t3, char* data);
  int32_t MSGGetDataEx(int32_t* kind, char* t1, char* t2, char* t3, char* data, int32_t index);
  int32_t UploadFile(const char* terminalFile, const char* localFile, int32_t showProgress);
  int32_t DownloadFile(const char* localFile, const char* terminalFile, int32_t option, int32_t showProgress);
  int32_t DownloadMultiFile(const char* localFile, const char* terminalFile, int32_t option, int32_t fileCount,
                            int32_t fileIndex, int32_t showProgress);
  int32_t DownloadEncryptFile(const char* localFile, const char* terminalFile, int32_t option, int32_t showProgress);
  int32_t UpgradeFW(const char* localFile, int32_t showProgress);

 private:
  std::atomic<int32_t> m_bAccepted{0};
  hx::CLinkState m_link;
  hx::CInbox m_inbox;
  hx::CTransferState m_transfer;
  // After the sinks it feeds, so its threads have ended before they go.
  hx::CReceiver m_receiver;
  hx::CCommandPort m_commands;
};

}  // namespace hx
