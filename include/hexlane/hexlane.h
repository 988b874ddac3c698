/* Hexlane: host-side library for managing handheld portable data terminals.
 *
 * Every export returns a 32-bit result code: 0 for success, otherwise one of
 * the HX_ERR_ values below (or 2600 + s for a terminal status s, read as a
 * signed byte, or a code of the transport). Texts are NUL-terminated 8-bit
 * strings; "byte" arguments are passed as int32_t and only their low byte
 * counts. */
#ifndef HEXLANE_HEXLANE_H
#define HEXLANE_HEXLANE_H

#include <stdint.h>

#include "hxwindow.h"
#include "version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: this one list gives the HX_ names below, the sentences of
   HXX_ResultText, the names of HXX_ResultName and the codes of our transport.
   XX(name, value, sentence); a new code is one line here. */
#define HX_RESULT_MAP(XX)                                                                        \
  XX(HX_OK, 0, "success")                                                                        \
  XX(HX_PACKAGE_NOT_BUILT, 1, "the database row was written but the package file was not built") \
  XX(HX_ERR_LINK_OPEN, 2501, "the link could not be opened")                                     \
  XX(HX_ERR_LINK_PARAM, 2502, "a link parameter was refused")                                    \
  XX(HX_ERR_LINK_LOST, 2503, "the link to the terminal was lost")                                \
  XX(HX_ERR_LINK_WRITE, 2504, "writing to the link failed")                                      \
  XX(HX_ERR_LINK_READ, 2505, "reading from the link failed")                                     \
  XX(HX_ERR_LINK_HANDLE, 2506, "the transport does not know this link")                          \
  XX(HX_ERR_LINK_LISTENER, 2507, "a WiFi listener is already open")                              \
  XX(HX_ERR_SEND_BUFFER_FULL, 2508, "the transport's send buffer stayed full")                   \
  XX(HX_ERR_TIMEOUT, 2509, "the terminal did not answer in time")                                \
  XX(HX_ERR_NO_DATA, 2801, "no data, or the database could not be used")                         \
  XX(HX_ERR_NO_PORT, 2802, "no open port has this link handle")                                  \
  XX(HX_ERR_SOURCE_NOT_OPENED, 2803, "the source file could not be opened")                      \
  XX(HX_ERR_FILE_NOT_OPENED, 2804, "a local file could not be opened or written")                \
  XX(HX_ERR_THREAD, 2805, "a thread could not be started")                                       \
  XX(HX_ERR_BUFFER_TOO_SMALL, 2806, "the buffer is too small for the data")                      \
  XX(HX_ERR_INVALID_ARG, 2807, "an argument is out of its range")                                \
  XX(HX_ERR_ALREADY_REGISTERED, 2808, "a window is already registered for this port")            \
  XX(HX_ERR_CANCELLED, 2809, "the transfer was cancelled")                                       \
  XX(HX_ERR_BUSY, 2810, "another command is running on this port")                              \
  XX(HX_ERR_ADDRESS_NOT_FOUND, 2811, "no WiFi terminal is connected from this address")          \
  XX(HX_ERR_STATE_LOST, 2812, "a transfer lost its state: its first packet never arrived")       \
  XX(HX_ERR_NO_DESCRIPTOR, 2813, "the system had no descriptor left for a connection")           \
  XX(HX_ERR_NO_MEMORY, 2814, "there was no memory left to serve a connection")                   \
  XX(HX_ERR_TABLE_FULL, 2815, "the WiFi connection table is full")                               \
  XX(HX_ERR_KEY_EXISTS, 2850, "a row with this key already exists")                              \
  XX(HX_ERR_CRITERION_NOT_FOUND, 2851, "no row matches the criterion")                           \
  XX(HX_ERR_FILELIST_MISSING, 2852, "the named file list does not exist")                        \
  XX(HX_ERR_PACKAGE_MISSING, 2853, "the named package does not exist")

/* The codes as constants: int32_t in C++, int enumerators in C. */
#ifdef __cplusplus
#define HX_RESULT_CONST_(name, value, sentence) constexpr int32_t name = value;
HX_RESULT_MAP(HX_RESULT_CONST_)
#undef HX_RESULT_CONST_
#else
enum {
#define HX_RESULT_CONST_(name, value, sentence) name = value,
  HX_RESULT_MAP(HX_RESULT_CONST_)
#undef HX_RESULT_CONST_
};
#endif

/* A terminal's refusal: this base + its status byte read as signed (2472 to
   2727, 2600 itself excluded). */
#define HX_ERR_TERMINAL_BASE 2600

/* The handle of the WiFi listening port. */
#define HX_WIFI_LISTENER 0x9000

/* Port kinds of HX_OpenPort. Both serial kinds take the five port parameters;
   kind 1 waits longer for a reply (25 s instead of 17 s). Other kinds are
   handed to the transport unexamined. */
#define HX_PORT_SERIAL     1 /* serial line, long reply time-out */
#define HX_PORT_SERIAL_ALT 2 /* serial line, short reply time-out */
#define HX_PORT_WIFI       3 /* the WiFi listener (handle HX_WIFI_LISTENER) */
#define HX_PORT_USB        4 /* USB terminal */

/* Window message posted to a registered window when a terminal message has
   arrived: wParam = link handle, lParam = inbox slot. */
#define HX_WM_TERMINAL_MESSAGE 0x8001

/* Ports and USB (101-108). */
HX_EXPORT int32_t HXAPI HX_OpenPort(int32_t kind, int32_t a, int32_t b, int32_t p1, int32_t p2,
                                    int32_t p3, int32_t p4, int32_t p5, int32_t c);
HX_EXPORT int32_t HXAPI HX_ClosePort(int32_t link);
HX_EXPORT int32_t HXAPI HX_CloseAllPort(void); /* always 0 */
HX_EXPORT int32_t HXAPI HX_GetErrorCode(void);
HX_EXPORT int32_t HXAPI HX_EnumUSB(void);
HX_EXPORT int32_t HXAPI HX_GetUSBNameMaxLen(void);
HX_EXPORT int32_t HXAPI HX_GetUSBName(int32_t index, char* buffer, int32_t bufferLen);
HX_EXPORT int32_t HXAPI HX_SetCommincLevel(int32_t level);

/* Disk and files (201-209). */
HX_EXPORT int32_t HXAPI HX_GetDiskSize(int32_t link, const int32_t* disk, int32_t* total,
                                       int32_t* used, int32_t* free);
HX_EXPORT int32_t HXAPI HX_DirDisk(int32_t link, const char* path, int32_t* count, void* buffer,
                                   int32_t* size);
HX_EXPORT int32_t HXAPI HX_FormatDisk(int32_t link, const int32_t* disk);
HX_EXPORT int32_t HXAPI HX_CreateFolder(int32_t link, const char* path);
HX_EXPORT int32_t HXAPI HX_DeleteFolder(int32_t link, const char* path);
HX_EXPORT int32_t HXAPI HX_RenameFile(int32_t link, const char* path, const char* newName);
HX_EXPORT int32_t HXAPI HX_DeleteFile(int32_t link, const char* path);
HX_EXPORT int32_t HXAPI HX_UploadFile(int32_t link, const char* terminalFile, const char* localFile,
                                      int32_t showProgress);
HX_EXPORT int32_t HXAPI HX_DownloadFile(int32_t link, const char* localFile, const char* terminalFile,
                                        int32_t option, int32_t showProgress);

/* Terminal settings and messages (301-309). */
HX_EXPORT int32_t HXAPI HX_GetPDTProtocolVer(int32_t link, int32_t* first, int32_t* second);
HX_EXPORT int32_t HXAPI HX_GetPDTInformation(int32_t link, char* out1, char* out2, char* out3,
                                             char* out4, char* out5, char* out6, char* out7,
                                             char* out8);
HX_EXPORT int32_t HXAPI HX_SetPDTTime(int32_t link, const void* time14);
HX_EXPORT int32_t HXAPI HX_SetAgentID(int32_t link, const char* a, const char* b);
HX_EXPORT int32_t HXAPI HX_SetServiceID(int32_t link, const char* a, const char* b);
HX_EXPORT int32_t HXAPI HX_GetServiceID(int32_t link, unsigned char* id8, unsigned char* rest);
HX_EXPORT int32_t HXAPI HX_SendMessage(int32_t link, const char* text1, const char* text2,
                                       const char* text3, const void* data, int32_t n);
HX_EXPORT int32_t HXAPI HX_UpgradeFW(int32_t link, const char* localFile, int32_t showProgress);
HX_EXPORT int32_t HXAPI HX_SendScanHID(int32_t link, const char* text1, const char* text2,
                                       const char* text3, const void* data, int32_t n);

/* Channel exchange (401). */
HX_EXPORT int32_t HXAPI HX_MakeTrans(int32_t link, int32_t* command, int32_t send, void* data,
                                     int32_t* length, char* address);

/* Transfers, tools and inbox (501-508). */
HX_EXPORT int32_t HXAPI HX_DownloadMultiFile(int32_t link, const char* localFile,
                                             const char* terminalFile, int32_t option,
                                             int32_t fileCount, int32_t fileIndex,
                                             int32_t showProgress);
HX_EXPORT int32_t HXAPI HX_EncryptFile(const char* source, const char* target);
HX_EXPORT int32_t HXAPI HX_DownloadEncryptFile(int32_t link, const char* localFile,
                                               const char* terminalFile, int32_t option,
                                               int32_t showProgress);
HX_EXPORT int32_t HXAPI HX_ConvertFile(const char* source, const char* target, int32_t sourceSep,
                                       const char* sourceWidths, int32_t fields, int32_t targetSep,
                                       const char* targetWidths);
HX_EXPORT int32_t HXAPI HX_MSGRegister(int32_t link, HXWND window);
HX_EXPORT int32_t HXAPI HX_MSGUnRegister(int32_t link);
HX_EXPORT int32_t HXAPI HX_MSGGetData(int32_t link, int32_t* kind, char* text1, char* text2,
                                      char* text3, char* data);
HX_EXPORT int32_t HXAPI HX_MSGGetDataEx(int32_t link, int32_t* kind, char* text1, char* text2,
                                        char* text3, char* data, int32_t index);

/* Deployment database (601-604). */
HX_EXPORT int32_t HXAPI HX_DBSetFilesList(const char* pName, const char* pSource, const char* pDest,
                                          int32_t nOverwrite, int32_t nProject, int32_t nAction,
                                          const char* pWhereList, const char* pSetList);
HX_EXPORT int32_t HXAPI HX_DBSetPackageList(const char* pDeployName, const char* pPackageName,
                                            int32_t nProject, const char* pProjectPath, int32_t nFW,
                                            const char* pFWPath, int32_t nProgram,
                                            const char* pProgramPath, int32_t nFileList,
                                            const char* pFileListName, int32_t nAction,
                                            const char* pWhereList, const char* pSetList);
HX_EXPORT int32_t HXAPI HX_DBSetDeployList(const char* pSetTime, const char* pDeployName,
                                           const char* pPackageName, const char* pSiteName,
                                           const char* pDevice, const char* pDeployTime,
                                           int32_t nDeployStatus, const char* pUpgradeTime,
                                           int32_t nUpgradeStatus, int32_t nAction,
                                           const char* pWhereList, const char* pSetList);
HX_EXPORT int32_t HXAPI HX_DBSetDeployAbort(const char* pSetTime, const char* pDeployName,
                                            const char* pSiteName, int32_t nAction,
                                            const char* pWhereList, const char* pSetList);

/* Extensions of ours (HXX_). */

/* Writes the plain sentence for a result code ("the terminal did not answer in
   time") into buffer, NUL-terminated and cut to bufferLen; returns the full
   length of the sentence. */
HX_EXPORT int32_t HXAPI HXX_ResultText(int32_t code, char* buffer, int32_t bufferLen);

/* Writes the name of a result code ("HX_ERR_TIMEOUT"; a terminal's refusal
   "HX_ERR_TERMINAL_BASE+5") into buffer under the same rules as
   HXX_ResultText; returns the name's full length, 0 (empty text) for a code
   that has no name. */
HX_EXPORT int32_t HXAPI HXX_ResultName(int32_t code, char* buffer, int32_t bufferLen);

/* Fills up to capacity pairs (link handle, 20-byte address text) of the
   terminals in the WiFi connection table and returns how many there are.
   Refused connections are not listed: see HXX_GetRefusedConnections. */
HX_EXPORT int32_t HXAPI HXX_ListWifiTerminals(int32_t* links, char* addresses, int32_t capacity);

/* Connections the library could not serve since it was loaded: each was
   closed at once and is in no list. Writes up to capacity counts in the
   order of HX_REFUSED_* below, and the reason of the latest refusal (a result
   code, 0 when none) to *lastReason when not null; returns the total. */
#define HX_REFUSED_NO_DESCRIPTOR 0 /* HX_ERR_NO_DESCRIPTOR: the descriptor limit was reached */
#define HX_REFUSED_NO_THREAD     1 /* HX_ERR_THREAD: its port's thread could not be started */
#define HX_REFUSED_NO_MEMORY     2 /* HX_ERR_NO_MEMORY */
#define HX_REFUSED_TABLE_FULL    3 /* HX_ERR_TABLE_FULL: 2000 WiFi terminals are connected */
#define HX_REFUSED_REASONS       4
HX_EXPORT int32_t HXAPI HXX_GetRefusedConnections(int32_t* counts, int32_t capacity, int32_t* lastReason);

/* Reads a package file written by HX_DBSetPackageList and writes its plain
   content (tag 1000, then the records) into buffer. *length is the buffer's
   size on entry and the content's length on return; 2806 with the needed
   size when the buffer is too small, 2804 when the file cannot be read. */
HX_EXPORT int32_t HXAPI HXX_DecryptPackage(const char* path, void* buffer, int32_t* length);

/* Progress for applications that draw their own: one library-wide callback,
   called on every refresh of a progress record, from the thread that
   refreshed, with no lock of the library held. dialogOpen tells whether the
   record's own dialog is open. Null removes it; when the call returns, no
   other thread is still inside the callback it replaced. Returns 0. */
typedef void(HXAPI* HXX_ProgressCallback)(void* context, int32_t record, const char* caption,
                                          const char* file, int32_t blockPercent,
                                          int32_t filePercent, int32_t doneFiles,
                                          int32_t totalFiles, int32_t dialogOpen);
HX_EXPORT int32_t HXAPI HXX_SetProgressCallback(HXX_ProgressCallback callback, void* context);
/* Cancels the transfer of a progress record as its Cancel button does: 0, or
   2807 for a record outside 0 to 600. */
HX_EXPORT int32_t HXAPI HXX_CancelProgress(int32_t record);
/* Whether a transfer with a display opens the library's own progress dialog
   (1, the default) or is shown only through the progress callback above
   (0): the transfer then takes its record, refreshes it and can be
   cancelled with HXX_CancelProgress as with a dialog, its first refresh
   comes as it starts, and it returns as soon as it has ended, without the
   dialog's closing pause. Library-wide; a transfer reads it when it starts.
   Returns the previous setting. */
HX_EXPORT int32_t HXAPI HXX_SetProgressDialogs(int32_t shown);

/* Packet trace, for seeing what goes over a link: the callback is called
   with every packet a port hands to the transport (HXX_TRACE_SENT) and every
   packet its receiver takes from the bytes read (HXX_TRACE_RECEIVED, before
   the packet is handled), with the link handle and the whole packet, header
   included, on the thread that sent or received it. It must return quickly
   and must not call HXX_SetPacketTrace. Null removes it; when the call
   returns, no other thread is still inside the callback it replaced. Packets
   the transport sends again on a resend request are not seen. A sent packet
   is traced once the transport has taken it, so an attempt the transport
   refuses is not seen, and a reply that arrives quickly may be traced before
   the packet it answers. Returns 0. */
#define HXX_TRACE_SENT     0
#define HXX_TRACE_RECEIVED 1
typedef void(HXAPI* HXX_PacketTraceCallback)(void* context, int32_t link, int32_t direction,
                                             const void* packet, int32_t length);
HX_EXPORT int32_t HXAPI HXX_SetPacketTrace(HXX_PacketTraceCallback callback, void* context);

/* The loaded library's version: HEXLANE_VERSION_NUMBER, (major << 16) |
   (minor << 8) | patch. */
HX_EXPORT int32_t HXAPI HXX_Version(void);

#ifdef __cplusplus
}
#endif

#endif
