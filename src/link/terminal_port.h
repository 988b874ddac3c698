// CTerminalPort: one link to one terminal (or one accepted WiFi connection).
#pragma once

#include <atomic>
#include <cstdint>

#include "hexlane/hxwindow.h"

class CTerminalPort {
 public:
  CTerminalPort(int32_t kind, int32_t link);
  virtual ~CTerminalPort();

  std::atomic<int32_t> m_bAccepted{0};
  std::atomic<int32_t> m_bBusy{0};
  std::atomic<int32_t> m_nResult{0};
  int32_t m_nPortKind = 0;
  int32_t m_hLink = 0;

  // Disk and folder commands.
  int32_t GetDiskSize(const int32_t* disk, int32_t* total, int32_t* used, int32_t* free);
  int32_t DirDisk(const char* path, int32_t* count, void* buffer, int32_t* size);
  int32_t FormatDisk(const int32_t* disk);
  int32_t CreateFolder(const char* path);
  int32_t DeleteFolder(const char* path);
  int32_t RenameFile(const char* path, const char* newName);
  int32_t DeleteFile(const char* path);
  // Identity, clock and settings.
  int32_t GetPDTProtocolVer(int32_t* first, int32_t* second);
  int32_t GetPDTInformation(char* out[8]);
  int32_t SetPDTTime(const void* time14);
  int32_t SetAgentID(const char* a, const char* b);
  int32_t SetServiceID(const char* a, const char* b);
  int32_t GetServiceID(unsigned char* id8, unsigned char* rest);
  // Messages, channels and inbox.
  int32_t SendMessage(const char* t1, const char* t2, const char* t3, const void* data, int32_t n);
  int32_t SendScanHID(const char* t1, const char* t2, const char* t3, const void* data, int32_t n);
  int32_t MakeTrans(int32_t* command, int32_t send, void* data, int32_t* length, char* address);
  int32_t MSGRegister(HXWND window);
  int32_t MSGUnRegister();
  int32_t MSGGetData(int32_t* kind, char* t1, char* t2, char* t3, char* data, int32_t index);
  // Transfers.
  int32_t UploadFile(const char* terminalFile, const char* localFile, int32_t showProgress);
  int32_t DownloadFile(const char* localFile, const char* terminalFile, int32_t option,
                       int32_t fileCount, int32_t fileIndex, int32_t showProgress, bool scrambled);
  int32_t UpgradeFW(const char* localFile, int32_t showProgress);
};
