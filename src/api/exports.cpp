// The exported functions: each calls the room that does the work, on a port
// through api/port_call.h, or asks the application object.
#include <algorithm>
#include <cstring>

#include "api/app.h"
#include "api/port_call.h"
#include "api/result_codes.h"
#include "commands/channel_exchange.h"
#include "commands/disk_commands.h"
#include "commands/identity_commands.h"
#include "commands/messages.h"
#include "deploydb/deploydb_api.h"
#include "link/itransport.h"
#include "link/packet_trace.h"
#include "link/refusals.h"
#include "platform/msgwindow.h"
#include "tools/file_scramble.h"
#include "tools/tools_api.h"
#include "transfer/transfers.h"

using hx::CTerminalPort;
using hx::OnCommands;
using hx::OnInbox;
using hx::OnTransfer;
using hx::theApp;
using hx::Transport;

namespace {
// Copies a text NUL-terminated and cut to bufferLen; returns its full length.
int32_t CopyCut(const std::string& s, char* buffer, int32_t bufferLen) {
  // A null buffer or a bufferLen of 0 or less writes nothing, yet the length is still returned, so
  // a caller can ask for the size first. With "abcdef" and a bufferLen of 4, the buffer gets "abc"
  // and the NUL, and the result is 6.
  if (buffer && bufferLen > 0) {
    // One byte is held back for the NUL. The test above keeps bufferLen at 1 or more, so the
    // subtraction cannot go negative and turn into a huge size_t.
    const size_t n = std::min(s.size(), static_cast<size_t>(bufferLen - 1));
    std::memcpy(buffer, s.data(), n);
    buffer[n] = '\0';
  }
  // The NUL is not counted: a result equal to or above bufferLen means the text was cut, and
  // result + 1 bytes hold all of it.
  return static_cast<int32_t>(s.size());
}

// A scrambled download's source is restored with the tools' own key.
void RestoreScrambled(uint8_t* data, size_t size, uint64_t offset) { hx::RestoreBytes(data, size, offset); }
}  // namespace

extern "C" {

int32_t HXAPI HX_OpenPort(int32_t kind, int32_t a, int32_t b, int32_t p1, int32_t p2, int32_t p3, int32_t p4,
                          int32_t p5, int32_t c) {
  // Asks the application object and not port_call.h, because there is no port to look up until
  // this call has made one.
  return theApp().OpenPort(kind, a, b, p1, p2, p3, p4, p5, c);
}
int32_t HXAPI HX_ClosePort(int32_t link) { return theApp().ClosePort(link); }
int32_t HXAPI HX_CloseAllPort(void) {
  // The caller gets 0 whatever was open, so this result says nothing about single ports.
  theApp().CloseAllPort();
  return 0;
}
int32_t HXAPI HX_GetErrorCode(void) { return theApp().LastResult(); }
int32_t HXAPI HX_EnumUSB(void) { return theApp().EnumUSB(); }
int32_t HXAPI HX_GetUSBNameMaxLen(void) { return Transport().GetUsbNameLen(); }
int32_t HXAPI HX_GetUSBName(int32_t index, char* buffer, int32_t bufferLen) {
  // USB names belong to the transport and not to a port, so no link is looked up and 2802 does not
  // arise here.
  return Transport().GetUsbDevName(index, buffer, bufferLen);
}
int32_t HXAPI HX_SetCommincLevel(int32_t level) { return Transport().SetLinkLevel(level); }

int32_t HXAPI HX_GetDiskSize(int32_t link, const int32_t* disk, int32_t* total, int32_t* used, int32_t* free) {
  // The pattern of the exports below: when the link has no port the operation does not run, and
  // the output arguments stay as the caller left them. Otherwise the operation's own result comes
  // back unchanged.
  return OnCommands(link, hx::GetDiskSize, disk, total, used, free);
}
int32_t HXAPI HX_DirDisk(int32_t link, const char* path, int32_t* count, void* buffer, int32_t* size) {
  return OnCommands(link, hx::DirDisk, path, count, buffer, size);
}
int32_t HXAPI HX_FormatDisk(int32_t link, const int32_t* disk) { return OnCommands(link, hx::FormatDisk, disk); }
int32_t HXAPI HX_CreateFolder(int32_t link, const char* path) { return OnCommands(link, hx::CreateFolder, path); }
int32_t HXAPI HX_DeleteFolder(int32_t link, const char* path) { return OnCommands(link, hx::DeleteFolder, path); }
int32_t HXAPI HX_RenameFile(int32_t link, const char* path, const char* newName) {
  return OnCommands(link, hx::RenameFile, path, newName);
}
int32_t HXAPI HX_DeleteFile(int32_t link, const char* path) { return OnCommands(link, hx::DeleteFile, path); }
int32_t HXAPI HX_UploadFile(int32_t link, const char* terminalFile, const char* localFile, int32_t showProgress) {
  // The target comes first in both directions: terminalFile before localFile here, localFile
  // before terminalFile in HX_DownloadFile. Both are plain const char*, so swapped arguments would
  // still compile.
  return OnTransfer(link, hx::UploadFile, terminalFile, localFile, showProgress);
}
int32_t HXAPI HX_DownloadFile(int32_t link, const char* localFile, const char* terminalFile, int32_t option,
                              int32_t showProgress) {
  // The fixed 1 and 0 are the file count and index of a single download. HX_DownloadMultiFile
  // turns each index below 1 into -1, so an index of 0 cannot come from a batch; keep the two
  // calls distinct when changing either.
  return OnTransfer(link, hx::DownloadFile, localFile, terminalFile, option, 1, 0, showProgress);
}

int32_t HXAPI HX_GetPDTProtocolVer(int32_t link, int32_t* first, int32_t* second) {
  return OnCommands(link, hx::GetPDTProtocolVer, first, second);
}
int32_t HXAPI HX_GetPDTInformation(int32_t link, char* out1, char* out2, char* out3, char* out4, char* out5, char* out6,
                                   char* out7, char* out8) {
  // Gathers the eight pointers in parameter order, since the operation takes them as one array.
  // The array lives on this stack frame, which is enough because the operation has finished when
  // OnCommands returns.
  char* outs[8] = {out1, out2, out3, out4, out5, out6, out7, out8};
  return OnCommands(link, hx::GetPDTInformation, outs);
}
int32_t HXAPI HX_SetPDTTime(int32_t link, const void* time14) { return OnCommands(link, hx::SetPDTTime, time14); }
int32_t HXAPI HX_SetAgentID(int32_t link, const char* a, const char* b) {
  return OnCommands(link, hx::SetAgentID, a, b);
}
int32_t HXAPI HX_SetServiceID(int32_t link, const char* a, const char* b) {
  return OnCommands(link, hx::SetServiceID, a, b);
}
int32_t HXAPI HX_GetServiceID(int32_t link, unsigned char* id8, unsigned char* rest) {
  return OnCommands(link, hx::GetServiceID, id8, rest);
}
int32_t HXAPI HX_SendMessage(int32_t link, const char* text1, const char* text2, const char* text3, const void* data,
                             int32_t n) {
  return OnCommands(link, hx::SendMessage, text1, text2, text3, data, n);
}
int32_t HXAPI HX_UpgradeFW(int32_t link, const char* localFile, int32_t showProgress) {
  return OnTransfer(link, hx::UpgradeFW, localFile, showProgress);
}
int32_t HXAPI HX_SendScanHID(int32_t link, const char* text1, const char* text2, const char* text3, const void* data,
                             int32_t n) {
  // Takes the same argument list as HX_SendMessage, so the function named here is all that tells
  // the two apart; the compiler would accept either.
  return OnCommands(link, hx::SendScanHID, text1, text2, text3, data, n);
}

int32_t HXAPI HX_MakeTrans(int32_t link, int32_t* command, int32_t send, void* data, int32_t* length, char* address) {
  // The link is passed on as an argument, so finding its port is up to MakeTrans and not to
  // port_call.h.
  return theApp().MakeTrans(link, command, send, data, length, address);
}

// fileCount is passed on as given, while fileIndex is adjusted: 3 stays 3, but 0 and -5 both
// become -1. Without this an index of 0 would look like the single download of HX_DownloadFile.
int32_t HXAPI HX_DownloadMultiFile(int32_t link, const char* localFile, const char* terminalFile, int32_t option,
                                   int32_t fileCount, int32_t fileIndex, int32_t showProgress) {
  // A batch's files count from 1; anything lower is no first file either.
  return OnTransfer(link, hx::DownloadFile, localFile, terminalFile, option, fileCount, fileIndex < 1 ? -1 : fileIndex,
                    showProgress);
}
// Works on two local files, so it takes no link and needs no open port.
int32_t HXAPI HX_EncryptFile(const char* source, const char* target) { return hx::EncryptFile(source, target); }
int32_t HXAPI HX_DownloadEncryptFile(int32_t link, const char* localFile, const char* terminalFile, int32_t option,
                                     int32_t showProgress) {
  // The restoring step travels as a function pointer, so the key stays with the tools' code. It
  // has an offset parameter because the bytes are restored according to their position, not just
  // their value.
  return OnTransfer(link, hx::DownloadEncryptFile, localFile, terminalFile, option, showProgress, &RestoreScrambled);
}
int32_t HXAPI HX_ConvertFile(const char* source, const char* target, int32_t sourceSep, const char* sourceWidths,
                             int32_t fields, int32_t targetSep, const char* targetWidths) {
  return hx::ConvertFile(source, target, sourceSep, sourceWidths, fields, targetSep, targetWidths);
}
int32_t HXAPI HX_MSGRegister(int32_t link, HXWND window) { return OnInbox(link, hx::MSGRegister, window); }
// Unlike HX_MSGRegister this asks the application object, so its result for a link without a port
// is decided there and not by OnInbox.
int32_t HXAPI HX_MSGUnRegister(int32_t link) { return theApp().MSGUnRegister(link); }
int32_t HXAPI HX_MSGGetData(int32_t link, int32_t* kind, char* text1, char* text2, char* text3, char* data) {
  return OnInbox(link, hx::MSGGetData, kind, text1, text2, text3, data);
}
int32_t HXAPI HX_MSGGetDataEx(int32_t link, int32_t* kind, char* text1, char* text2, char* text3, char* data,
                              int32_t index) {
  return OnInbox(link, hx::MSGGetDataEx, kind, text1, text2, text3, data, index);
}

int32_t HXAPI HX_DBSetFilesList(const char* pName, const char* pSource, const char* pDest, int32_t nOverwrite,
                                int32_t nProject, int32_t nAction, const char* pWhereList, const char* pSetList) {
  // The database exports take no link: they work on the application's database, whether or not a
  // port is open.
  return hx::deploydb::SetFilesList(theApp().Database(), pName, pSource, pDest, nOverwrite, nProject, nAction,
                                    pWhereList, pSetList);
}
int32_t HXAPI HX_DBSetPackageList(const char* pDeployName, const char* pPackageName, int32_t nProject,
                                  const char* pProjectPath, int32_t nFW, const char* pFWPath, int32_t nProgram,
                                  const char* pProgramPath, int32_t nFileList, const char* pFileListName,
                                  int32_t nAction, const char* pWhereList, const char* pSetList) {
  // The package and deploy lists also need the install directory, which the file list and the
  // abort list do without.
  return hx::deploydb::SetPackageList(theApp().Database(), theApp().InstallDir(), pDeployName, pPackageName, nProject,
                                      pProjectPath, nFW, pFWPath, nProgram, pProgramPath, nFileList, pFileListName,
                                      nAction, pWhereList, pSetList);
}
int32_t HXAPI HX_DBSetDeployList(const char* pSetTime, const char* pDeployName, const char* pPackageName,
                                 const char* pSiteName, const char* pDevice, const char* pDeployTime,
                                 int32_t nDeployStatus, const char* pUpgradeTime, int32_t nUpgradeStatus,
                                 int32_t nAction, const char* pWhereList, const char* pSetList) {
  return hx::deploydb::SetDeployList(theApp().Database(), theApp().InstallDir(), pSetTime, pDeployName, pPackageName,
                                     pSiteName, pDevice, pDeployTime, nDeployStatus, pUpgradeTime, nUpgradeStatus,
                                     nAction, pWhereList, pSetList);
}
int32_t HXAPI HX_DBSetDeployAbort(const char* pSetTime, const char* pDeployName, const char* pSiteName, int32_t nAction,
                                  const char* pWhereList, const char* pSetList) {
  return hx::deploydb::SetDeployAbort(theApp().Database(), pSetTime, pDeployName, pSiteName, nAction, pWhereList,
                                      pSetList);
}

HXWND HXAPI HXW_CreateWindow(void) { return hx::CreateMsgWindow(); }
// The window layer answers with a bool; the exports turn true into 0 and false into -1, so here 0
// means success.
int32_t HXAPI HXW_DestroyWindow(HXWND window) { return hx::DestroyMsgWindow(window) ? 0 : -1; }
int32_t HXAPI HXW_PostMessage(HXWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return hx::PostMsg(window, message, wParam, lParam) ? 0 : -1;
}
int32_t HXAPI HXW_GetMessage(HXWND window, int32_t timeoutMs, uint32_t* message, uintptr_t* wParam, intptr_t* lParam) {
  // Returned as it comes, without the mapping to 0 or -1 used by the two exports above.
  return hx::GetMsg(window, timeoutMs, message, wParam, lParam);
}

int32_t HXAPI HXX_ResultText(int32_t code, char* buffer, int32_t bufferLen) {
  // There is a sentence for each code, so the result is above 0. An unmatched code gives "unknown
  // result code", 19 characters; with a bufferLen of 8 the caller gets "unknown" and the result
  // 19.
  return CopyCut(hx::ResultSentence(code), buffer, bufferLen);
}
int32_t HXAPI HXX_ResultName(int32_t code, char* buffer, int32_t bufferLen) {
  // An unknown code has an empty name: the result is 0 and a usable buffer holds just the NUL. A
  // terminal refusal carries its signed status, such as HX_ERR_TERMINAL_BASE+5 or
  // HX_ERR_TERMINAL_BASE-3.
  return CopyCut(hx::ResultName(code), buffer, bufferLen);
}
int32_t HXAPI HXX_DropReasonText(int32_t reason, char* buffer, int32_t bufferLen) {
  return CopyCut(hx::DropReasonText(reason), buffer, bufferLen);
}
int32_t HXAPI HXX_DecryptPackage(const char* path, void* buffer, int32_t* length) {
  return hx::deploydb::DecryptPackage(path, buffer, length);
}
int32_t HXAPI HXX_ListWifiTerminals(int32_t* links, char* addresses, int32_t capacity) {
  return theApp().ListWifiTerminals(links, addresses, capacity);
}
int32_t HXAPI HXX_GetProgressRecord(int32_t link, int32_t* record) {
  // Tested before the port is looked up, so a null record gives this code even when the link has
  // no port.
  if (!record) return HX_ERR_INVALID_ARG;
  return theApp().WithPort(link, [&](CTerminalPort& p) {
    *record = p.Transfer().HasProgress() ? p.Transfer().ProgressSlot() : -1;
    // Having no progress is not an error: the caller sees 0 here and must look for -1 in *record.
    // When the link has no port, *record is not written at all.
    return 0;
  });
}
int32_t HXAPI HXX_GetRefusedConnections(int32_t* counts, int32_t capacity, int32_t* lastReason) {
  // One copy serves the counts, the last reason and the total, so all three come from the same
  // call to Refusals.
  const hx::RefusalCounts r = hx::Refusals();
  // Stops at the smaller of capacity and kRefusalReasons. A null counts or a capacity of 0 or less
  // writes nothing, and elements beyond kRefusalReasons keep what the caller had in them.
  for (int32_t i = 0; counts && i < capacity && i < hx::kRefusalReasons; ++i) counts[i] = r.count[i];
  if (lastReason) *lastReason = r.last;
  // Returned even when both pointers are null, so a caller can ask for the total alone.
  return r.total;
}

}  // extern "C"
