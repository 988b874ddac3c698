// CTerminalPort: one link to one terminal (or one accepted WiFi connection):
// its receive thread, reply events, reply area, inbox and the state of
// multi-packet transfers in progress.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "hexlane/hxwindow.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "protocol/assembly.h"
#include "protocol/packet.h"

constexpr int32_t kCmdEvents = 19;
constexpr int32_t kChannels = 9;
constexpr int32_t kInboxSlots = 100;
constexpr int32_t kInboxSlotSize = 3000;

class CTerminalPort {
 public:
  CTerminalPort(int32_t kind, int32_t link);
  virtual ~CTerminalPort();
  CTerminalPort(const CTerminalPort&) = delete;
  CTerminalPort& operator=(const CTerminalPort&) = delete;

  // Starts the receive thread; false when it cannot be started.
  bool Start();
  // Called when the port leaves the port list: later commands fail with 2802
  // and a command still waiting is woken now, while the object lives on until
  // its last user lets go.
  void Detach();
  bool IsDetached() const { return m_bDetached.load(); }

  std::atomic<int32_t> m_bAccepted{0};
  std::atomic<int32_t> m_bBusy{0};
  std::atomic<int32_t> m_nResult{0};
  const int32_t m_nPortKind;
  const int32_t m_hLink;
  std::unique_ptr<hx::Thread> m_hRecvThread;
  hx::Event m_hReadEvent;
  hx::Event m_hStopEvent;

  // Reply area: written by the receive thread, read by the command after its
  // event, both under m_replyLock.
  std::mutex m_replyLock;
  uint8_t m_abyReply[hx::kReplySize] = {};
  uint32_t m_dwDataLen = 0;
  std::unique_ptr<std::vector<uint8_t>> m_pListBuf;

  // Assembly state of incoming multi-packet messages, under m_asmLock.
  std::mutex m_asmLock;
  hx::OrderedAssembly m_file;     // command 8, into m_fileRecv
  hx::OrderedAssembly m_msg;      // command 22, into the inbox
  hx::OrderedAssembly m_chan;     // commands 161, 163, 164, into m_pChanData
  hx::AsmKind m_chanKind = hx::AsmKind::Chan161;  // which of them started m_chan
  std::unique_ptr<FILE, int (*)(FILE*)> m_fileRecv{nullptr, &std::fclose};
  uint8_t m_aMsgSlot[kInboxSlots][kInboxSlotSize] = {};
  uint32_t m_adwMsgLen[kInboxSlots] = {};
  int32_t m_nMsgNext = 0;
  int32_t m_nMsgCur = 0;

  // Watchdog over incomplete assemblies (one thread per port, while needed).
  std::unique_ptr<hx::Thread> m_hWatchThread;
  hx::Event m_hWatchStop;
  bool m_bWatchRunning = false;  // under m_asmLock
  std::atomic<bool> m_bGuardsBcast{false};  // this port's watchdog guards the broadcast

  std::atomic<HXWND> m_hMsgWnd{nullptr};
  std::atomic<int32_t> m_nProgressSlot{0};
  std::atomic<int32_t> m_bProgress{0};

  // Acknowledged sending (commands 9, 23 and 22).
  hx::Event m_hAckEvent;
  std::atomic<uint32_t> m_dwSendSeq{0};
  std::atomic<uint32_t> m_dwAckCount{0};
  hx::Event m_hCmd22AckEvent;
  std::atomic<uint32_t> m_dwCmd22SendSeq{0};
  std::atomic<uint32_t> m_dwCmd22AckCount{0};

  std::array<hx::Event, kCmdEvents> m_ahCmdEvent;
  std::array<hx::Event, kChannels> m_ahChanAck;
  std::array<hx::Event, kChannels> m_ahChanData;

  // --- command transaction (protocol/transaction.cpp) ---
  int32_t ReplyTimeoutMs() const;
  // 0 when handed to the transport; 2802 when the link is unusable; else the
  // transport's last send error (after purging the message's packets).
  int32_t SendWithRetry(int32_t channel, std::vector<uint8_t>& packet);
  // Waits for the event for ReplyTimeout and resets it; returns m_nResult
  // (2509 after a time-out).
  int32_t WaitReply(hx::Event& event);
  // Sends one packet of an acknowledged message and waits for its ack.
  int32_t SendAcknowledged(std::vector<uint8_t>& packet, bool cmd22);

  // --- receive side (protocol/receive_thread.cpp, dispatch.cpp, reassembly.cpp) ---
  void ReceiveLoop();
  void HandlePacket(const uint8_t* packet, uint32_t length);
  void Dispatch(int32_t code);
  void HandleData(const hx::PacketHeader& h, const uint8_t* payload, uint32_t len, const uint8_t* packet);
  void HandleAck(const hx::PacketHeader& h, const uint8_t* payload, uint32_t len, const uint8_t* packet);
  void AssembleListing(const hx::PacketHeader& h, const uint8_t* payload, uint32_t len);
  void AssembleOrdered(hx::AsmKind kind, const hx::PacketHeader& h, const uint8_t* packet, uint32_t length);
  bool ShowsProgress() const;

  // --- watchdog (protocol/watchdog.cpp) ---
  void EnsureWatchdog();  // caller holds m_asmLock
  void WatchdogLoop();
  void AbandonOnTimeout(hx::AsmKind kind, hx::OrderedAssembly& a);  // caller holds its lock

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
  int32_t MSGGetData(int32_t* kind, char* t1, char* t2, char* t3, char* data, int32_t index);
  int32_t UploadFile(const char* terminalFile, const char* localFile, int32_t showProgress);
  int32_t DownloadFile(const char* localFile, const char* terminalFile, int32_t option,
                       int32_t fileCount, int32_t fileIndex, int32_t showProgress, bool scrambled);
  int32_t UpgradeFW(const char* localFile, int32_t showProgress);

 private:
  std::atomic<bool> m_bDetached{false};
};

// Claims a port for one command transaction and releases it on every return path.
class CommandScope {
 public:
  explicit CommandScope(CTerminalPort& port) : m_port(port) {}
  ~CommandScope() {
    if (m_owned) m_port.m_bBusy = 0;
  }
  // The busy test and set as one step: 2810 when another command runs.
  int32_t Claim();
  // Clears the result and resets the command's event; 2802 when the port has
  // been closed meanwhile.
  int32_t Begin(hx::Event& event);

 private:
  CTerminalPort& m_port;
  bool m_owned = false;
};
