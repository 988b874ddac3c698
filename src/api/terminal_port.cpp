// A port's life: construction wires the parts, Start runs the receive thread;
// Detach wakes a command still running when the port is closed; destruction
// stops the threads before anything they use goes away. The operations
// forward to the rooms that build them.
#include "api/terminal_port.h"

#include "commands/channel_exchange.h"
#include "commands/disk_commands.h"
#include "commands/identity_commands.h"
#include "commands/messages.h"
#include "tools/file_scramble.h"
#include "transfer/transfers.h"

namespace hx {

CTerminalPort::CTerminalPort(int32_t kind, int32_t link)
    : m_link(kind, link), m_inbox(link), m_receiver(m_link, &m_inbox, &m_transfer), m_commands(m_link, m_receiver) {}

bool CTerminalPort::Start() { return m_receiver.Start(); }

void CTerminalPort::Detach(int32_t reason) {
  if (m_link.Detach(reason)) m_receiver.WakeAll();
}

CTerminalPort::~CTerminalPort() {
  m_transfer.CloseProgressDialog();
  m_receiver.Stop();
}

int32_t CTerminalPort::GetDiskSize(const int32_t* disk, int32_t* total, int32_t* used, int32_t* free) {
  return hx::GetDiskSize(m_commands, disk, total, used, free);
}
int32_t CTerminalPort::DirDisk(const char* path, int32_t* count, void* buffer, int32_t* size) {
  return hx::DirDisk(m_commands, path, count, buffer, size);
}
int32_t CTerminalPort::FormatDisk(const int32_t* disk) { return hx::FormatDisk(m_commands, disk); }
int32_t CTerminalPort::CreateFolder(const char* path) { return hx::CreateFolder(m_commands, path); }
int32_t CTerminalPort::DeleteFolder(const char* path) { return hx::DeleteFolder(m_commands, path); }
int32_t CTerminalPort::RenameFile(const char* path, const char* newName) {
  return hx::RenameFile(m_commands, path, newName);
}
int32_t CTerminalPort::DeleteFile(const char* path) { return hx::DeleteFile(m_commands, path); }
int32_t CTerminalPort::GetPDTProtocolVer(int32_t* first, int32_t* second) {
  return hx::GetPDTProtocolVer(m_commands, first, second);
}
int32_t CTerminalPort::GetPDTInformation(char* out[8]) { return hx::GetPDTInformation(m_commands, out); }
int32_t CTerminalPort::SetPDTTime(const void* time14) { return hx::SetPDTTime(m_commands, time14); }
int32_t CTerminalPort::SetAgentID(const char* a, const char* b) { return hx::SetAgentID(m_commands, a, b); }
int32_t CTerminalPort::SetServiceID(const char* a, const char* b) { return hx::SetServiceID(m_commands, a, b); }
int32_t CTerminalPort::GetServiceID(unsigned char* id8, unsigned char* rest) {
  return hx::GetServiceID(m_commands, id8, rest);
}
int32_t CTerminalPort::SendMessage(const char* t1, const char* t2, const char* t3, const void* data, int32_t n) {
  return hx::SendMessage(m_commands, t1, t2, t3, data, n);
}
int32_t CTerminalPort::SendScanHID(const char* t1, const char* t2, const char* t3, const void* data, int32_t n) {
  return hx::SendScanHID(m_commands, t1, t2, t3, data, n);
}
int32_t CTerminalPort::MakeTrans(int32_t* command, int32_t send, void* data, int32_t* length, char* address) {
  return hx::MakeTrans(m_commands, command, send, data, length, address);
}
int32_t CTerminalPort::MSGRegister(HXWND window) { return hx::MSGRegister(m_inbox, window); }
int32_t CTerminalPort::MSGUnRegister() { return hx::MSGUnRegister(m_inbox); }
int32_t CTerminalPort::MSGGetData(int32_t* kind, char* t1, char* t2, char* t3, char* data) {
  return hx::MSGGetData(m_inbox, kind, t1, t2, t3, data);
}
int32_t CTerminalPort::MSGGetDataEx(int32_t* kind, char* t1, char* t2, char* t3, char* data, int32_t index) {
  return hx::MSGGetDataEx(m_inbox, kind, t1, t2, t3, data, index);
}
int32_t CTerminalPort::UploadFile(const char* terminalFile, const char* localFile, int32_t showProgress) {
  return hx::UploadFile(m_commands, m_transfer, terminalFile, localFile, showProgress);
}
int32_t CTerminalPort::DownloadFile(const char* localFile, const char* terminalFile, int32_t option,
                                    int32_t showProgress) {
  return hx::DownloadFile(m_commands, m_transfer, localFile, terminalFile, option, 1, 0, showProgress);
}
int32_t CTerminalPort::DownloadMultiFile(const char* localFile, const char* terminalFile, int32_t option,
                                         int32_t fileCount, int32_t fileIndex, int32_t showProgress) {
  // A batch's files count from 1; anything lower is no first file either.
  return hx::DownloadFile(m_commands, m_transfer, localFile, terminalFile, option, fileCount,
                          fileIndex < 1 ? -1 : fileIndex, showProgress);
}
int32_t CTerminalPort::DownloadEncryptFile(const char* localFile, const char* terminalFile, int32_t option,
                                           int32_t showProgress) {
  return hx::DownloadEncryptFile(
      m_commands, m_transfer, localFile, terminalFile, option, showProgress,
      [](uint8_t* data, size_t size, uint64_t offset) { hx::RestoreBytes(data, size, offset); });
}
int32_t CTerminalPort::UpgradeFW(const char* localFile, int32_t showProgress) {
  return hx::UpgradeFW(m_commands, m_transfer, localFile, showProgress);
}

}  // namespace hx
