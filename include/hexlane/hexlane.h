/**
 * @file hexlane.h
 * @brief The library's C interface: ports, terminal commands, transfers, the
 *        inbox, the channel exchange, the file tools and the deployment database.
 *
 * Include this header (it includes hxwindow.h and version.h) and link
 * libhexlane (hexlane.dll on Windows, where every function is __stdcall).
 * See @ref hexlane for the conventions all functions share.
 */
#ifndef HEXLANE_HEXLANE_H
#define HEXLANE_HEXLANE_H

#include <stdint.h>

#include "hxwindow.h"
#include "version.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup hexlane Hexlane C interface
 * @brief The functions, types and constants of hexlane.h, hxwindow.h and version.h.
 *
 * @section hexlane_conventions Conventions
 *
 * - **Result codes.** Every `HX_` function but four returns a 32-bit result
 *   code: 0 (@c HX_OK) for success, otherwise one of the codes of
 *   @ref hexlane_result_codes. The four: HX_OpenPort() returns a link
 *   handle (0 on failure, the reason in HX_GetErrorCode()), HX_EnumUSB() a
 *   count, HX_GetUSBNameMaxLen() a length and HX_GetErrorCode() a stored
 *   code. The `HXW_` functions and some `HXX_` functions return counts,
 *   lengths or -1, as each one says.
 * - **Texts.** Input texts are NUL-terminated 8-bit strings, handed on as
 *   bytes (the terminals' texts are Windows-1252); a null pointer counts as
 *   an empty text where a function says so. Output texts are NUL-terminated only
 *   where a function says so: some outputs are fixed-width fields copied
 *   as the terminal sent them, without a terminator (HX_GetPDTInformation(),
 *   HX_GetServiceID()).
 * - **Bytes.** Parameters that carry a byte (a separator, the send flag of
 *   HX_MakeTrans(), a download option) are passed as int32_t and only their
 *   low byte counts.
 * - **Link handles.** Every port-bound function takes the handle that
 *   HX_OpenPort() returned (or that a WiFi terminal got when it connected,
 *   see HXX_ListWifiTerminals()) and gives 2802 (@c HX_ERR_NO_PORT) when no
 *   open port has it, also when the port is closed while the call runs.
 *
 * @section hexlane_command_codes The codes of a terminal command
 *
 * A function that talks to the terminal runs one command transaction and
 * can give, besides the codes it lists itself:
 *
 * - 2802: no open port has the handle, or it was closed during the call.
 * - 2810: another command or transfer runs on the port (the call waits for nothing).
 * - 2509: the terminal did not answer within the reply time: 25 s on a port
 *   of kind 1 (@c HX_PORT_SERIAL), 17 s on the others.
 * - 2503: the link was lost (the terminal closed the connection, the line failed).
 * - 2504, 2505, 2508: the transport could not write or read, or its send buffer stayed full.
 * - 2600 + s: the terminal refused with status byte s, read as signed (2472
 *   to 2727, not 2600).
 *
 * A request goes to the transport after a pause of 100 ms, and again (three
 * attempts in all) when the transport refuses it; a request the terminal
 * does not answer is not sent again. A command claims its port for its
 * whole run: a second command on the same port from another thread gets
 * 2810 at once rather than waiting, while commands on different ports run
 * side by side. HX_SendMessage(),
 * HX_SendScanHID() and HX_MakeTrans() do not claim the port and may run
 * beside a command on it.
 *
 * @section hexlane_threads Threads
 *
 * Every function may be called from any thread at any moment, also while
 * other calls run on other threads; no lock of the library is held while a
 * call waits for a terminal. A call that waits (a command, a transfer, a
 * channel exchange, HXW_GetMessage()) blocks only its own thread; closing
 * the port from another thread ends it with 2802 or 2503. Callbacks
 * (HXX_SetProgressCallback(), HXX_SetPacketTrace()) run on the library's
 * threads or the caller's, as each one says.
 *
 * @section hexlane_example_wifi Example: a WiFi listener and the first terminal
 *
 * @code
 * int32_t listener = HX_OpenPort(HX_PORT_WIFI, 7000, 0, 0, 0, 0, 0, 0, 0);
 * if (listener == 0) return HX_GetErrorCode();      // 2501: the port is taken, ...
 * int32_t links[8];
 * char addresses[8 * 20];                            // 20 bytes an address
 * int32_t n = 0;
 * while ((n = HXX_ListWifiTerminals(links, addresses, 8)) == 0) sleep(1);
 * char info[8][20];                                  // fixed width, no NUL
 * int32_t r = HX_GetPDTInformation(links[0], info[0], info[1], info[2], info[3],
 *                                  info[4], info[5], info[6], info[7]);
 * if (r == 0) printf("%s: serial %.20s\n", addresses, info[1]);
 * HX_ClosePort(HX_WIFI_LISTENER);                    // also closes the terminals
 * @endcode
 *
 * @section hexlane_example_download Example: a download with progress
 *
 * @code
 * static void HXAPI Progress(void* context, int32_t record, const char* caption,
 *                            const char* file, int32_t blockPercent, int32_t filePercent,
 *                            int32_t doneFiles, int32_t totalFiles, int32_t dialogOpen) {
 *   fprintf(stderr, "\r%s %s %3d%%", caption, file, blockPercent);
 * }
 * ...
 * HXX_SetProgressCallback(Progress, NULL);
 * // This computer to the terminal; showProgress 1 also opens the dialog.
 * int32_t r = HX_DownloadFile(link, "/data/prices.txt", "\\DATA\\PRICES.TXT", 0, 1);
 * char why[128];
 * if (r != 0) HXX_ResultText(r, why, sizeof why);
 * HXX_SetProgressCallback(NULL, NULL);
 * @endcode
 *
 * @section hexlane_example_inbox Example: reading the inbox
 *
 * @code
 * HXWND window = HXW_CreateWindow();
 * HX_MSGRegister(link, window);
 * uint32_t message; uintptr_t wParam; intptr_t lParam;
 * while (HXW_GetMessage(window, -1, &message, &wParam, &lParam) == 1) {
 *   if (message != HX_WM_TERMINAL_MESSAGE) continue;
 *   int32_t kind;
 *   char text1[5], text2[5], text3[15], data[2958];   // the documented sizes
 *   int32_t r = HX_MSGGetDataEx((int32_t)wParam, &kind, text1, text2, text3, data,
 *                               (int32_t)lParam);
 *   if (r == 0 || r == HX_ERR_BUFFER_TOO_SMALL) printf("%s %s %s %s\n", text1, text2, text3, data);
 * }
 * HX_MSGUnRegister(link);
 * HXW_DestroyWindow(window);
 * @endcode
 *
 * @section hexlane_example_channel Example: a channel exchange
 *
 * @code
 * int32_t channel = 160;
 * int32_t length = 5;
 * int32_t r = HX_MakeTrans(link, &channel, 1, "HELLO", &length, NULL);   // send
 * char reply[1024];
 * channel = 160;
 * length = sizeof reply;                            // capacity in, length out
 * char from[20] = "";                               // sender's address out
 * if (r == 0) r = HX_MakeTrans(link, &channel, 0, reply, &length, from); // receive
 * @endcode
 *
 * @{
 */

/**
 * @brief The list of result codes: one `XX(name, value, sentence)` row per code.
 *
 * This one list gives the constants below (`HX_OK`, `HX_ERR_TIMEOUT`, ...:
 * int32_t constants in C++, enumerators in C), the sentences of
 * HXX_ResultText(), the names of HXX_ResultName() and the table of
 * @ref hexlane_result_codes. A code that is not in it comes from a terminal
 * (@c HX_ERR_TERMINAL_BASE + status) or, from HX_MakeTrans() only, is a
 * channel acknowledgement's status.
 * @param XX the macro applied to each row.
 */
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
  XX(HX_ERR_BUSY, 2810, "another command is running on this port")                               \
  XX(HX_ERR_ADDRESS_NOT_FOUND, 2811, "no WiFi terminal is connected from this address")          \
  XX(HX_ERR_STATE_LOST, 2812, "a transfer lost its state: its first packet never arrived")       \
  XX(HX_ERR_NO_DESCRIPTOR, 2813, "the system had no descriptor left for a connection")           \
  XX(HX_ERR_NO_MEMORY, 2814, "there was no memory left to serve a connection")                   \
  XX(HX_ERR_TABLE_FULL, 2815, "the WiFi connection table is full")                               \
  XX(HX_ERR_KEY_EXISTS, 2850, "a row with this key already exists")                              \
  XX(HX_ERR_CRITERION_NOT_FOUND, 2851, "no row matches the criterion")                           \
  XX(HX_ERR_FILELIST_MISSING, 2852, "the named file list does not exist")                        \
  XX(HX_ERR_PACKAGE_MISSING, 2853, "the named package does not exist")

/** @cond HEXLANE_INTERNAL */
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
/** @endcond */

/**
 * @brief A terminal's refusal: this base + its status byte read as signed.
 *
 * Codes 2472 to 2727 (2600 itself excluded): status 5 gives 2605, status
 * 0xFF (-1) gives 2599. HXX_ResultName() names them "HX_ERR_TERMINAL_BASE+5".
 * The range holds the link codes 2501 to 2509 too: a terminal's status
 * 0x9D to 0xA5 gives the same numbers, and HXX_ResultName() and
 * HXX_ResultText() then name the link code.
 */
#define HX_ERR_TERMINAL_BASE 2600

/** @brief The link handle of the WiFi listening port (HX_OpenPort() kind @c HX_PORT_WIFI). */
#define HX_WIFI_LISTENER 0x9000

/**
 * @name Port kinds of HX_OpenPort()
 * Both serial kinds take the five port parameters; kind 1 waits longer for
 * a reply (25 s instead of 17 s). Other kinds are handed to the transport
 * unexamined (the library's transport refuses them with 2502).
 * @{
 */
#define HX_PORT_SERIAL 1     /**< serial line, 25 s reply time-out */
#define HX_PORT_SERIAL_ALT 2 /**< serial line, 17 s reply time-out */
#define HX_PORT_WIFI 3       /**< the WiFi listener (handle @c HX_WIFI_LISTENER) */
#define HX_PORT_USB 4        /**< USB terminal, 17 s reply time-out */
/** @} */

/**
 * @brief Message posted to a window registered with HX_MSGRegister() when a
 *        terminal message has arrived: wParam = link handle, lParam = inbox slot (0 to 99).
 */
#define HX_WM_TERMINAL_MESSAGE 0x8001

/**
 * @brief Opens a port: a serial line, a USB terminal or the WiFi listener.
 *
 * For a serial line the line is opened raw and set to p1 to p5. For the
 * WiFi listener the library accepts terminals from then on, each with a
 * link handle of its own (0x9001, 0x9002, ..., see HXX_ListWifiTerminals()).
 *
 * @param[in] kind @c HX_PORT_SERIAL, @c HX_PORT_SERIAL_ALT, @c HX_PORT_WIFI or @c HX_PORT_USB.
 * @param[in] a serial: port number n, 1 to 256 (the device is `HEXLANE_COM<n>`
 *   when set, else `/dev/ttyS<n-1>` on POSIX, `\\.\COM<n>` on Windows); WiFi:
 *   the TCP port, 1 to 65535; USB: the index into the list of HX_EnumUSB().
 * @param[in] b WiFi: the IPv4 address to listen on as a host-order number
 *   (0 all interfaces, 0x7F000001 = 127.0.0.1); unused for the other kinds.
 * @param[in] p1 serial: the speed in bit/s, a standard rate from 50 to 4000000; ignored otherwise.
 * @param[in] p2 serial: data bits, 7 or 8.
 * @param[in] p3 serial: parity, 0 none, 1 odd, 2 even.
 * @param[in] p4 serial: stop bits, 1 or 2.
 * @param[in] p5 serial: flow control, 0 none, 1 RTS/CTS.
 * @param[in] c unused; pass 0.
 * @return The link handle (serial and USB: from 0x40000001 up, never reused;
 *   WiFi: @c HX_WIFI_LISTENER), or 0 on failure with the reason in
 *   HX_GetErrorCode(): 2501 the device cannot be opened (missing, in use, no
 *   permission, the TCP port taken), 2502 a parameter was refused (an unknown
 *   kind, a port number or TCP port out of range, a USB index outside the
 *   list, p1 to p5), 2507 a WiFi listener is open already, 2805 a thread
 *   could not be started.
 */
HX_EXPORT int32_t HXAPI HX_OpenPort(int32_t kind, int32_t a, int32_t b, int32_t p1, int32_t p2, int32_t p3, int32_t p4,
                                    int32_t p5, int32_t c);
/**
 * @brief Closes a port; a command still running on it ends with 2802.
 *
 * Closing @c HX_WIFI_LISTENER also closes every WiFi terminal it accepted.
 * @param[in] link the port's link handle.
 * @return 0; 2802 when no open port has the handle; else the transport's
 *   code for the close (2506 when it no longer knows the link).
 */
HX_EXPORT int32_t HXAPI HX_ClosePort(int32_t link);
/**
 * @brief Closes every port, the WiFi listener and its terminals included.
 * @return 0, always.
 */
HX_EXPORT int32_t HXAPI HX_CloseAllPort(void);
/**
 * @brief The reason of the last failed HX_OpenPort(), or the outcome of the last HX_EnumUSB().
 *
 * One value for the library, not one per thread: it is written by every
 * HX_OpenPort() that fails (a successful one leaves it) and by every HX_EnumUSB().
 * @return 0, or a result code (see HX_OpenPort() and HX_EnumUSB()).
 */
HX_EXPORT int32_t HXAPI HX_GetErrorCode(void);
/**
 * @brief Lists the USB terminals anew and returns how many there are.
 *
 * The list is what HX_OpenPort() kind @c HX_PORT_USB indexes and
 * HX_GetUSBName() names: on POSIX every entry of the folder
 * `HEXLANE_USB_DIR` when set, else the entries of /dev/serial/by-id/ whose
 * names start with "usb-", sorted by name; on Windows the COM ports of
 * present USB devices, or those listed in `HEXLANE_USB_PORTS` (separated by ';').
 * @return The number of USB terminals (0 or more). HX_GetErrorCode() then
 *   gives 0, or 2501 when the list could not be read.
 */
HX_EXPORT int32_t HXAPI HX_EnumUSB(void);
/**
 * @brief The length of the longest name in the last HX_EnumUSB() list, terminator not counted.
 * @return The length in bytes (0 when the list is empty or was never made);
 *   a buffer of this length + 1 holds any name of HX_GetUSBName().
 */
HX_EXPORT int32_t HXAPI HX_GetUSBNameMaxLen(void);
/**
 * @brief Copies the name of a USB terminal of the last HX_EnumUSB() list.
 * @param[in] index the terminal's index, 0 to HX_EnumUSB() - 1.
 * @param[out] buffer receives the name, NUL-terminated (on POSIX the
 *   entry's name in its folder, "usb-..."; on Windows the device's friendly
 *   name with its "(COMn)", or the COM port name listed in
 *   `HEXLANE_USB_PORTS`); nothing is written on failure.
 * @param[in] bufferLen the buffer's size in bytes: at least the name's length
 *   + 1 (HX_GetUSBNameMaxLen() + 1 fits every name).
 * @return 0; 2502 for an index outside the list, a null buffer or one too
 *   small for name and terminator (the name is never cut).
 */
HX_EXPORT int32_t HXAPI HX_GetUSBName(int32_t index, char* buffer, int32_t bufferLen);
/**
 * @brief Hands a level to the transport, which stores it; it changes nothing on the links.
 * @param[in] level any value.
 * @return 0, always.
 */
HX_EXPORT int32_t HXAPI HX_SetCommincLevel(int32_t level);

/**
 * @brief Asks the terminal for the size of one of its disks.
 *
 * The unit is the terminal's (the simulator's is KiB); outputs are written
 * only on success.
 * @param[in] link the port's link handle.
 * @param[in] disk points to the disk number, sent unchanged (the simulator's disks count from 0).
 * @param[out] total receives the disk's capacity.
 * @param[out] used receives total - free (32-bit arithmetic).
 * @param[out] free receives the free space.
 * @return 0; 2807 for a null pointer; the @ref hexlane_command_codes "codes of a terminal command".
 */
HX_EXPORT int32_t HXAPI HX_GetDiskSize(int32_t link, const int32_t* disk, int32_t* total, int32_t* used, int32_t* free);
/**
 * @brief Lists a folder of the terminal as 32-byte entries.
 *
 * For any path but "PDT" (in any case) the terminal answers 32-byte entry
 * records, which are copied as they came (the simulator's: name 8 bytes,
 * extension 3, attributes 1 with 0x10 for a folder, size 4 little-endian,
 * time 14 digits YYYYMMDDhhmmss, 2 zero bytes). For "PDT" it answers text
 * lines ending in CR LF; the count is the number of lines and count x 32
 * bytes of the text are copied, the bytes past its end as zeros.
 * @param[in] link the port's link handle.
 * @param[in] path the terminal folder, NUL-terminated, at most 4181 bytes, sent unchanged.
 * @param[out] count receives the number of entries; set to 0 first, so every failure
 *   but 2802 leaves 0.
 * @param[out] buffer receives count x 32 bytes (may be null when *size is 0).
 * @param[in,out] size the buffer's size in bytes on entry; on 2806 the size needed.
 * @return 0; 2806 when count x 32 exceeds *size (nothing copied, *size set
 *   to the size needed, call again with a buffer that large: the command runs
 *   again); 2807 for a null pointer or a path over 4181 bytes; the
 *   @ref hexlane_command_codes "codes of a terminal command".
 */
HX_EXPORT int32_t HXAPI HX_DirDisk(int32_t link, const char* path, int32_t* count, void* buffer, int32_t* size);
/**
 * @brief Formats (empties) a disk of the terminal.
 * @param[in] link the port's link handle.
 * @param[in] disk points to the disk number, sent unchanged.
 * @return 0; 2807 for a null pointer; the @ref hexlane_command_codes "codes of a terminal command".
 */
HX_EXPORT int32_t HXAPI HX_FormatDisk(int32_t link, const int32_t* disk);
/**
 * @brief Creates a folder on the terminal.
 * @param[in] link the port's link handle.
 * @param[in] path the new folder's path, NUL-terminated, at most 4181 bytes,
 *   sent unchanged (separators and case are the terminal's business).
 * @return 0; 2807 for a null or too long path; the @ref hexlane_command_codes "codes of a terminal command".
 */
HX_EXPORT int32_t HXAPI HX_CreateFolder(int32_t link, const char* path);
/**
 * @brief Deletes a folder of the terminal.
 * @param[in] link the port's link handle.
 * @param[in] path the folder's path, NUL-terminated, at most 4181 bytes.
 * @return 0; 2807 for a null or too long path; the @ref hexlane_command_codes "codes of a terminal command".
 */
HX_EXPORT int32_t HXAPI HX_DeleteFolder(int32_t link, const char* path);
/**
 * @brief Renames a file of the terminal within its folder.
 * @param[in] link the port's link handle.
 * @param[in] path the file's path, NUL-terminated, at most 4170 bytes.
 * @param[in] newName the new name in 8.3 form, NUL-terminated: at most 8
 *   characters before its last dot and at most 3 after it.
 * @return 0; 2807 for a null pointer, a path over 4170 bytes or a newName
 *   without a dot or with a longer name or extension (nothing is sent); the
 *   codes of @ref hexlane_command_codes.
 */
HX_EXPORT int32_t HXAPI HX_RenameFile(int32_t link, const char* path, const char* newName);
/**
 * @brief Deletes a file of the terminal.
 * @param[in] link the port's link handle.
 * @param[in] path the file's path, NUL-terminated, at most 4181 bytes.
 * @return 0; 2807 for a null or too long path; the @ref hexlane_command_codes "codes of a terminal command".
 */
HX_EXPORT int32_t HXAPI HX_DeleteFile(int32_t link, const char* path);
/**
 * @brief Upload: fetches a file from the terminal into a local file (terminal to this computer).
 *
 * The blocks are written to a new file beside the local file, which takes
 * its place only once the file is complete and on disk; after a failure
 * the local file is as it was (an existing named pipe or device is written
 * where it lies). The transfer ends when the last block is in, when
 * the terminal falls silent for the reply time, or on cancel (the dialog's
 * Cancel button, HXX_CancelProgress()). A terminal still sending the rest
 * of a file whose upload ended early is not silent: its answer follows.
 * @param[in] link the port's link handle.
 * @param[in] terminalFile the terminal's file, NUL-terminated, at most 511 bytes.
 * @param[in] localFile the local path to write, NUL-terminated.
 * @param[in] showProgress non-zero: a progress record is filled (and its
 *   dialog shown, see @ref hxwindow.h); 0: none.
 * @return 0; 2804 the local file cannot be written or replaced; 2807 a null
 *   name or a terminalFile over 511 bytes; 2809 cancelled; 2812 blocks came
 *   whose first never arrived; the @ref hexlane_command_codes "codes of a terminal command"
 *   (2509 also when the terminal falls silent in the middle).
 */
HX_EXPORT int32_t HXAPI HX_UploadFile(int32_t link, const char* terminalFile, const char* localFile,
                                      int32_t showProgress);
/**
 * @brief Download: sends a local file to the terminal (this computer to the terminal).
 *
 * The file is described to the terminal (size, modification time, option,
 * name) and sent in 1024-byte blocks, each read just before it goes out and
 * acknowledged before the next; a file whose size changes meanwhile ends the
 * call with 2804 before its last block.
 * @param[in] link the port's link handle.
 * @param[in] localFile the local file to send, NUL-terminated: a regular file.
 * @param[in] terminalFile the name to store it under, NUL-terminated, at most 511 bytes.
 * @param[in] option a byte handed to the terminal with the file (its low byte counts).
 * @param[in] showProgress non-zero: a progress record and its dialog; 0: none.
 * @return 0; 2804 the local file cannot be opened or read, or changed its
 *   size while sent; 2807 a null
 *   name, a terminalFile over 511 bytes, a local file that is no regular
 *   file (a folder, a device, a named pipe: nothing is sent) or one over
 *   4 GiB; 2809 cancelled (only with showProgress); the @ref hexlane_command_codes "codes of a terminal command".
 */
HX_EXPORT int32_t HXAPI HX_DownloadFile(int32_t link, const char* localFile, const char* terminalFile, int32_t option,
                                        int32_t showProgress);

/**
 * @brief Asks the terminal for its protocol version.
 * @param[in] link the port's link handle.
 * @param[out] first receives the major number (the answer's first byte, read as signed).
 * @param[out] second receives the minor number (its second byte, read as signed).
 * @return 0; 2807 for a null pointer; the @ref hexlane_command_codes "codes of a terminal command".
 */
HX_EXPORT int32_t HXAPI HX_GetPDTProtocolVer(int32_t link, int32_t* first, int32_t* second);
/**
 * @brief Asks the terminal for its eight 20-byte information fields.
 *
 * Each output receives exactly 20 bytes as the terminal sent them: a
 * fixed-width field, **not NUL-terminated** (print it with "%.20s"). The
 * library gives the fields no meaning; the simulator's are model, serial
 * number, firmware version, hardware revision, boot loader version, memory,
 * maker and build date. Outputs are written only on success.
 * @param[in] link the port's link handle.
 * @param[out] out1 receives 20 bytes: field 1.
 * @param[out] out2 receives 20 bytes: field 2.
 * @param[out] out3 receives 20 bytes: field 3.
 * @param[out] out4 receives 20 bytes: field 5 (the fourth output takes the fifth field).
 * @param[out] out5 receives 20 bytes: field 4.
 * @param[out] out6 receives 20 bytes: field 6.
 * @param[out] out7 receives 20 bytes: field 7.
 * @param[out] out8 receives 20 bytes: field 8.
 * @return 0; 2807 when any output is null; the @ref hexlane_command_codes "codes of a terminal command".
 */
HX_EXPORT int32_t HXAPI HX_GetPDTInformation(int32_t link, char* out1, char* out2, char* out3, char* out4, char* out5,
                                             char* out6, char* out7, char* out8);
/**
 * @brief Sets the terminal's clock.
 * @param[in] link the port's link handle.
 * @param[in] time14 14 bytes, sent as they are: the terminal's time record,
 *   local time as ASCII digits YYYYMMDDhhmmss (no terminator needed).
 * @return 0; 2807 for a null pointer; the @ref hexlane_command_codes "codes of a terminal command".
 */
HX_EXPORT int32_t HXAPI HX_SetPDTTime(int32_t link, const void* time14);
/**
 * @brief Sets the terminal's two agent identifiers.
 * @param[in] link the port's link handle.
 * @param[in] a the first identifier, NUL-terminated, 4 to 8 characters.
 * @param[in] b the second identifier, NUL-terminated, 4 to 8 characters.
 * @return 0; 2807 for a null or empty text or a length outside 4 to 8
 *   (nothing is sent); the @ref hexlane_command_codes "codes of a terminal command".
 */
HX_EXPORT int32_t HXAPI HX_SetAgentID(int32_t link, const char* a, const char* b);
/**
 * @brief Sets the terminal's service identifier.
 * @param[in] link the port's link handle.
 * @param[in] a the identifier, NUL-terminated, exactly 8 characters.
 * @param[in] b a second part, NUL-terminated, 0 to 8 characters; null or empty: none.
 * @return 0; 2807 when a is not 8 characters or b is longer than 8 (nothing
 *   is sent); the @ref hexlane_command_codes "codes of a terminal command".
 */
HX_EXPORT int32_t HXAPI HX_SetServiceID(int32_t link, const char* a, const char* b);
/**
 * @brief Reads the terminal's service identifier, unscrambled.
 *
 * Outputs are written only on success and carry no terminator.
 * @param[in] link the port's link handle.
 * @param[out] id8 receives 8 bytes: the identifier.
 * @param[out] rest receives up to 8 bytes: the second part, as many bytes as the
 *   terminal holds (0 to 8); the count is not reported, so clear the buffer
 *   first. Provide 8 bytes.
 * @return 0; 2807 for a null pointer or an answer whose second part is
 *   longer than 8 bytes; the @ref hexlane_command_codes "codes of a terminal command".
 */
HX_EXPORT int32_t HXAPI HX_GetServiceID(int32_t link, unsigned char* id8, unsigned char* rest);
/**
 * @brief Sends a text message to the terminal, in one packet.
 *
 * Does not claim the port: it may run beside a command on it, whose result
 * it leaves alone.
 * @param[in] link the port's link handle.
 * @param[in] text1 NUL-terminated, at most 4 characters; null: empty.
 * @param[in] text2 NUL-terminated, at most 4 characters; null: empty.
 * @param[in] text3 NUL-terminated, at most 14 characters; null: empty.
 * @param[in] data n bytes of data (may be null when n is 0).
 * @param[in] n the number of data bytes, 0 to 100.
 * @return 0; 2807 for a text too long, n outside 0 to 100 or null data with
 *   n > 0; 2509 no acknowledgement within the reply time, or the packet
 *   refused three times; 2802; 2503 and the transport's 2504, 2505, 2508.
 */
HX_EXPORT int32_t HXAPI HX_SendMessage(int32_t link, const char* text1, const char* text2, const char* text3,
                                       const void* data, int32_t n);
/**
 * @brief Sends a firmware image to the terminal and waits until it reports the installation.
 *
 * The image goes in 1024-byte blocks, each acknowledged; then the terminal
 * installs it and sends its status. That wait lasts at most
 * `HEXLANE_FIRMWARE_WAIT_SECONDS` (default 600 s) and cannot be cancelled.
 * @param[in] link the port's link handle.
 * @param[in] localFile the image file, NUL-terminated: a regular file.
 * @param[in] showProgress non-zero: a progress record and its dialog (without a Cancel button); 0: none.
 * @return 0; 2804 the image cannot be opened or read, or changed its size while sent; 2807 a null name, an
 *   image that is no regular file, an empty image; 2509 also when the installation is not reported in time; 2600 + s
 *   for an installation status s; the @ref hexlane_command_codes "codes of a terminal command".
 */
HX_EXPORT int32_t HXAPI HX_UpgradeFW(int32_t link, const char* localFile, int32_t showProgress);
/**
 * @brief Sends scanner input to the terminal, as if scanned there.
 *
 * The record goes in 1024-byte packets, each acknowledged before the next.
 * Does not claim the port, as HX_SendMessage().
 * @param[in] link the port's link handle.
 * @param[in] text1 NUL-terminated, at most 4 characters; null: empty.
 * @param[in] text2 NUL-terminated, at most 4 characters; null: empty.
 * @param[in] text3 NUL-terminated, at most 14 characters; null: empty.
 * @param[in] data n bytes of scanned data (may be null when n is 0).
 * @param[in] n the number of data bytes, 0 to 2047.
 * @return 0; 2807 for a text too long, n outside 0 to 2047 or null data
 *   with n > 0; the codes of HX_SendMessage().
 */
HX_EXPORT int32_t HXAPI HX_SendScanHID(int32_t link, const char* text1, const char* text2, const char* text3,
                                       const void* data, int32_t n);

/**
 * @brief The channel exchange: sends data on a channel, or takes what a terminal sent on one.
 *
 * Channels are 160 to 168 and the broadcast 176. Channels 161, 163, 164 and
 * 176 carry data in several packets (assembled), the others one packet.
 * The single-packet channel buffer, the last channel received, the
 * broadcast and the sender address are one for the library, not one per
 * port: a receive takes (and clears) what any port delivered last. Does not
 * claim the port.
 *
 * Sending (send's low byte non-zero): *length bytes go in 1024-byte packets
 * 250 ms apart; then the call waits at most 18 s for the terminal's
 * acknowledgement. Receiving (send 0): with a channel in *command the call
 * waits at most 18 s for its data; with 0 it takes whatever arrived last
 * (waiting at most 18 s only when that is an assembled channel).
 *
 * @param[in] link the port's link handle (ignored when address names a terminal).
 * @param[in,out] command the channel; on receive 0 asks for whatever arrived
 *   last and then receives the channel it came on.
 * @param[in] send a byte: non-zero to send, 0 to receive.
 * @param[in,out] data sending: the *length bytes to send; receiving: receives the data.
 * @param[in,out] length sending: the byte count (above 0); receiving: the
 *   buffer's capacity in bytes on entry and the data's length on return.
 *   A single-packet channel copies what fits and sets *length to the full
 *   length, so *length above the capacity means the data was cut; an
 *   assembled channel longer than the capacity gives 2806 with the first
 *   *length bytes copied and *length unchanged.
 * @param[in,out] address null, or a buffer of 20 bytes. On entry a non-empty
 *   NUL-terminated address (dotted IPv4, at most 19 characters) picks the
 *   WiFi terminal connected from it instead of link. After a receive from a
 *   WiFi terminal it holds the sender's address, NUL-terminated (at most 20
 *   bytes written); otherwise it is left as it was.
 * @return Sending: 0 (acknowledged), 2801 (the terminal's status 1: nothing
 *   taken), any other status byte read as signed (returned as it is, e.g. 2
 *   or -1), 2509 no acknowledgement within 18 s. Receiving: 0, 2509 nothing
 *   within 18 s, 2801 nothing arrived (command 0), 2806 (above), 2812 an
 *   assembled channel's data is not complete. Both: 2807 a null pointer, a
 *   code that is no channel, a send with *length 0 or less; 2811 no WiFi
 *   terminal is connected from address; 2802; 2503 and the link codes.
 */
HX_EXPORT int32_t HXAPI HX_MakeTrans(int32_t link, int32_t* command, int32_t send, void* data, int32_t* length,
                                     char* address);

/**
 * @brief Download of one file of a batch: as HX_DownloadFile(), the batch sharing one progress dialog.
 *
 * Call it for files 1 to fileCount in turn: file 1 opens the dialog, each
 * file counts as done, the last closes it. Once the dialog's Cancel was
 * pressed, the batch's following files end with 2809 as well.
 * @param[in] link the port's link handle.
 * @param[in] localFile the local file to send, NUL-terminated: a regular file.
 * @param[in] terminalFile the name to store it under, NUL-terminated, at most 511 bytes.
 * @param[in] option a byte handed to the terminal with the file.
 * @param[in] fileCount the number of files in the batch.
 * @param[in] fileIndex this file's number, 1 to fileCount (below 1: no
 *   first file, so no dialog opens).
 * @param[in] showProgress non-zero: the batch's progress record and dialog; 0: none.
 * @return The codes of HX_DownloadFile().
 */
HX_EXPORT int32_t HXAPI HX_DownloadMultiFile(int32_t link, const char* localFile, const char* terminalFile,
                                             int32_t option, int32_t fileCount, int32_t fileIndex,
                                             int32_t showProgress);
/**
 * @brief Scrambles a local file with the terminals' file scrambling key.
 *
 * The target is written beside itself and put in place only once it is
 * whole, so a failed call leaves an existing target as it was.
 * @param[in] source the file to scramble, NUL-terminated.
 * @param[in] target the file to write, NUL-terminated; null: source itself (in place).
 * @return 0; 2804 the source cannot be read or the target cannot be written.
 */
HX_EXPORT int32_t HXAPI HX_EncryptFile(const char* source, const char* target);
/**
 * @brief Download of a scrambled local file: sends its plain content to the terminal.
 *
 * The plain content is restored in memory only, block by block (no file is written), and
 * sent as HX_DownloadFile() sends, with the time of the call as its
 * modification time.
 * @param[in] link the port's link handle.
 * @param[in] localFile the scrambled local file (made by HX_EncryptFile()), NUL-terminated: a regular file.
 * @param[in] terminalFile the name to store it under, NUL-terminated, at most 511 bytes.
 * @param[in] option a byte handed to the terminal with the file.
 * @param[in] showProgress non-zero: a progress record and its dialog; 0: none.
 * @return The codes of HX_DownloadFile().
 */
HX_EXPORT int32_t HXAPI HX_DownloadEncryptFile(int32_t link, const char* localFile, const char* terminalFile,
                                               int32_t option, int32_t showProgress);
/**
 * @brief Converts a data file between delimited and fixed-width records.
 *
 * A record is the text before each CR LF (text after the last CR LF is
 * not converted); every output record ends in CR LF. A separator of 0
 * means fixed width with the matching width list, a text of decimal widths
 * separated by commas ("10,5,20"). The target is written beside itself and
 * put in place only once it is whole.
 * @param[in] source the file to read, NUL-terminated.
 * @param[in] target the file to write, NUL-terminated.
 * @param[in] sourceSep a byte: the source's field separator; 0: fixed width.
 * @param[in] sourceWidths the source's width list, NUL-terminated (needed when sourceSep is 0).
 * @param[in] fields the number of fields of a record, 0 or more.
 * @param[in] targetSep a byte: the target's field separator; 0: fixed width.
 * @param[in] targetWidths the target's width list, NUL-terminated (needed
 *   when targetSep is 0, with at least fields widths).
 * @return 0; 2803 the source cannot be read; 2804 the target cannot be
 *   written; 2807 fields below 0, a width list missing or unreadable, or
 *   fewer target widths than fields.
 */
HX_EXPORT int32_t HXAPI HX_ConvertFile(const char* source, const char* target, int32_t sourceSep,
                                       const char* sourceWidths, int32_t fields, int32_t targetSep,
                                       const char* targetWidths);
/**
 * @brief Registers a window to be told of each message the terminal sends on its own.
 *
 * For each complete message the library posts @c HX_WM_TERMINAL_MESSAGE
 * (wParam = link handle, lParam = its inbox slot) to the window, from the
 * thread that read it (one of the library's few receive workers, or the
 * thread of a command waiting on the port). A port has one window at a time; each accepted WiFi
 * terminal is a port of its own and needs its own registration.
 * @param[in] link the port's link handle.
 * @param[in] window a window of the application on Windows; on POSIX one made by HXW_CreateWindow().
 * @return 0; 2807 a null window; 2808 a window is registered for the port already; 2802.
 */
HX_EXPORT int32_t HXAPI HX_MSGRegister(int32_t link, HXWND window);
/**
 * @brief Unregisters the port's window; on @c HX_WIFI_LISTENER also every accepted terminal's.
 * @param[in] link the port's link handle.
 * @return 0; 2802.
 */
HX_EXPORT int32_t HXAPI HX_MSGUnRegister(int32_t link);
/**
 * @brief Takes the most recent terminal message out of the port's inbox.
 *
 * The inbox is a ring of 100 slots per port (the oldest is overwritten). A
 * message is taken once: its slot is empty afterwards.
 * @param[in] link the port's link handle.
 * @param[out] kind receives the message's kind byte (1 a message, 0 scanner input); written also for an empty slot.
 * @param[out] text1 receives 5 bytes: the first text, 4 bytes and a NUL.
 * @param[out] text2 receives 5 bytes: the second text, 4 bytes and a NUL.
 * @param[out] text3 receives 15 bytes: the third text, 14 bytes and a NUL.
 * @param[out] data receives up to 2958 bytes: the data (n bytes, n at most 2957) and a NUL after it.
 * @return 0; 2801 the slot is empty (a message whose first text is empty
 *   counts as empty); 2806 the message's data length exceeds 2957 bytes
 *   (the data is cut at 2957, the outputs are written and the slot emptied
 *   all the same); 2807 a null output; 2802.
 */
HX_EXPORT int32_t HXAPI HX_MSGGetData(int32_t link, int32_t* kind, char* text1, char* text2, char* text3, char* data);
/**
 * @brief Takes the terminal message of one inbox slot (the lParam of @c HX_WM_TERMINAL_MESSAGE).
 * @param[in] link the port's link handle.
 * @param[out] kind receives the kind byte, as HX_MSGGetData().
 * @param[out] text1 receives 5 bytes, as HX_MSGGetData().
 * @param[out] text2 receives 5 bytes.
 * @param[out] text3 receives 15 bytes.
 * @param[out] data receives up to 2958 bytes.
 * @param[in] index the slot, 0 to 99.
 * @return The codes of HX_MSGGetData(); 2807 also for an index outside 0 to
 *   99 (nothing is read or written).
 */
HX_EXPORT int32_t HXAPI HX_MSGGetDataEx(int32_t link, int32_t* kind, char* text1, char* text2, char* text3, char* data,
                                        int32_t index);

/**
 * @brief Inserts, deletes or updates a row of the FilesList table of the deployment database.
 *
 * The database is `Haldimar.db` in the companion application's folder
 * (`HEXLANE_INSTALL_DIR`); the table is made when missing. Delete and update
 * pick their rows by the names in pWhereList: each named parameter's value
 * must match (and must occur in the table); update assigns the values of
 * the parameters named in pSetList. Names are the parameter names of this
 * function ("pName,pSource"), separated by commas; unknown names are skipped.
 * @param[in] pName the list's name (the key), NUL-terminated; needed for insert.
 * @param[in] pSource the file, NUL-terminated; needed for insert.
 * @param[in] pDest its location on the terminal, NUL-terminated; needed for insert.
 * @param[in] nOverwrite stored as it is.
 * @param[in] nProject 1: source and destination must end in ".prj" or ".PRJ".
 * @param[in] nAction 0 insert, 1 delete, 2 update.
 * @param[in] pWhereList NUL-terminated names of the condition (delete, update); may be null for insert.
 * @param[in] pSetList NUL-terminated names to assign (update); may be null otherwise.
 * @return 0; 2801 the database cannot be used or nAction is not 0 to 2;
 *   2807 a needed text empty, a bad ".prj" name, an empty condition value,
 *   no pSetList or nothing to assign on update; 2850 insert of a pName that
 *   exists; 2851 a condition value that no row has.
 */
HX_EXPORT int32_t HXAPI HX_DBSetFilesList(const char* pName, const char* pSource, const char* pDest, int32_t nOverwrite,
                                          int32_t nProject, int32_t nAction, const char* pWhereList,
                                          const char* pSetList);
/**
 * @brief Inserts, deletes or updates a row of the PackageList table, and builds its package file.
 *
 * Insert and update (re)build the encrypted package file pPackageName in
 * the companion application's folder from the project, firmware, program
 * and file list the row names; delete removes the package files that no
 * remaining row names. pWhereList and pSetList work as in HX_DBSetFilesList().
 * @param[in] pDeployName the deployment's name (the key), NUL-terminated; needed for insert.
 * @param[in] pPackageName the package file's name, NUL-terminated; needed for insert.
 * @param[in] nProject 1: the package carries the project pProjectPath.
 * @param[in] pProjectPath the project file, NUL-terminated; must end in ".prj" or ".PRJ" when nProject is 1.
 * @param[in] nFW 1: the package carries the firmware pFWPath.
 * @param[in] pFWPath the firmware image, NUL-terminated.
 * @param[in] nProgram 1: the package carries the program pProgramPath.
 * @param[in] pProgramPath the program file, NUL-terminated.
 * @param[in] nFileList 1: the package carries the files of the list pFileListName.
 * @param[in] pFileListName a FilesList name, NUL-terminated; must exist when nFileList is 1.
 * @param[in] nAction 0 insert, 1 delete, 2 update.
 * @param[in] pWhereList NUL-terminated names of the condition (delete, update).
 * @param[in] pSetList NUL-terminated names to assign (update).
 * @return 0; 1 (@c HX_PACKAGE_NOT_BUILT) the row was written but the package
 *   file could not be built; 2801 the database cannot be used or nAction is
 *   not 0 to 2; 2807 (as HX_DBSetFilesList()); 2850 the deployment exists;
 *   2851 a condition value that no row has; 2852 the file list does not exist.
 */
HX_EXPORT int32_t HXAPI HX_DBSetPackageList(const char* pDeployName, const char* pPackageName, int32_t nProject,
                                            const char* pProjectPath, int32_t nFW, const char* pFWPath,
                                            int32_t nProgram, const char* pProgramPath, int32_t nFileList,
                                            const char* pFileListName, int32_t nAction, const char* pWhereList,
                                            const char* pSetList);
/**
 * @brief Inserts, deletes or updates a deployment: a row of DeploymentStatus and one of DeploymentList, in one
 * transaction.
 *
 * Both rows are written or neither. pWhereList and pSetList work as in
 * HX_DBSetFilesList(); a name touches the tables that have its column.
 * Time records are 14 characters YYYYMMDDhhmmss (null or empty: none).
 * @param[in] pSetTime the record's time (the key), NUL-terminated; needed for insert.
 * @param[in] pDeployName the deployment's name, NUL-terminated; needed for insert.
 * @param[in] pPackageName the package, NUL-terminated; needed for insert and must be in PackageList.
 * @param[in] pSiteName the site, NUL-terminated; needed for insert.
 * @param[in] pDevice the device, NUL-terminated.
 * @param[in] pDeployTime the deployment's time record, NUL-terminated.
 * @param[in] nDeployStatus the deployment's status, stored as it is.
 * @param[in] pUpgradeTime the upgrade's time record, NUL-terminated.
 * @param[in] nUpgradeStatus the upgrade's status, stored as it is.
 * @param[in] nAction 0 insert, 1 delete, 2 update; any other value does nothing and returns 0.
 * @param[in] pWhereList NUL-terminated names of the condition (delete, update).
 * @param[in] pSetList NUL-terminated names to assign (update).
 * @return 0; 2801 the database cannot be used; 2807 a needed text empty,
 *   an empty condition value, nothing to assign on update; 2850 pSetTime
 *   exists; 2851 a condition value that no row has; 2853 the package does not exist.
 */
HX_EXPORT int32_t HXAPI HX_DBSetDeployList(const char* pSetTime, const char* pDeployName, const char* pPackageName,
                                           const char* pSiteName, const char* pDevice, const char* pDeployTime,
                                           int32_t nDeployStatus, const char* pUpgradeTime, int32_t nUpgradeStatus,
                                           int32_t nAction, const char* pWhereList, const char* pSetList);
/**
 * @brief Inserts, deletes or updates a row of the DeploymentAbort table.
 *
 * pWhereList and pSetList work as in HX_DBSetFilesList().
 * @param[in] pSetTime the record's time (the key), NUL-terminated; needed for insert.
 * @param[in] pDeployName the deployment's name, NUL-terminated; needed for insert.
 * @param[in] pSiteName the site, NUL-terminated; needed for insert.
 * @param[in] nAction 0 insert, 1 delete, 2 update.
 * @param[in] pWhereList NUL-terminated names of the condition (delete, update).
 * @param[in] pSetList NUL-terminated names to assign (update).
 * @return The codes of HX_DBSetFilesList() (2850: pSetTime exists).
 */
HX_EXPORT int32_t HXAPI HX_DBSetDeployAbort(const char* pSetTime, const char* pDeployName, const char* pSiteName,
                                            int32_t nAction, const char* pWhereList, const char* pSetList);

/**
 * @brief Writes the plain sentence of a result code ("the terminal did not answer in time").
 * @param[in] code any result code.
 * @param[out] buffer receives the sentence, cut to bufferLen - 1 bytes and
 *   NUL-terminated; may be null.
 * @param[in] bufferLen the buffer's size in bytes (0 or less: nothing written).
 * @return The sentence's full length, terminator not counted (a return of
 *   bufferLen or more means it was cut).
 */
HX_EXPORT int32_t HXAPI HXX_ResultText(int32_t code, char* buffer, int32_t bufferLen);

/**
 * @brief Writes the name of a result code ("HX_ERR_TIMEOUT"; a terminal's refusal "HX_ERR_TERMINAL_BASE+5").
 * @param[in] code any result code.
 * @param[out] buffer receives the name as HXX_ResultText() does; may be null.
 * @param[in] bufferLen the buffer's size in bytes.
 * @return The name's full length; 0 (an empty text) for a code without a name.
 */
HX_EXPORT int32_t HXAPI HXX_ResultName(int32_t code, char* buffer, int32_t bufferLen);

/**
 * @brief Lists the WiFi terminals that are connected now.
 *
 * Refused connections are not listed: see HXX_GetRefusedConnections().
 * @param[out] links receives up to capacity link handles; may be null.
 * @param[out] addresses receives up to capacity addresses of 20 bytes each,
 *   back to back (capacity x 20 bytes): the peer's dotted IPv4 address,
 *   NUL-terminated within its 20 bytes; may be null.
 * @param[in] capacity the number of entries the buffers hold.
 * @return The number of connected terminals, which may exceed capacity.
 */
HX_EXPORT int32_t HXAPI HXX_ListWifiTerminals(int32_t* links, char* addresses, int32_t capacity);

/**
 * @name Reasons of HXX_GetRefusedConnections()
 * Indexes into its counts, each with the result code of its reason.
 * @{
 */
#define HX_REFUSED_NO_DESCRIPTOR 0 /**< @c HX_ERR_NO_DESCRIPTOR: the descriptor limit was reached */
#define HX_REFUSED_NO_THREAD 1     /**< @c HX_ERR_THREAD: its port's thread could not be started */
#define HX_REFUSED_NO_MEMORY 2     /**< @c HX_ERR_NO_MEMORY */
#define HX_REFUSED_TABLE_FULL 3    /**< @c HX_ERR_TABLE_FULL: 2000 WiFi terminals are connected */
#define HX_REFUSED_REASONS 4       /**< the number of reasons: the size of a full counts buffer */
/** @} */
/**
 * @brief Counts the WiFi connections the library could not serve since it was loaded.
 *
 * Each was closed at once and is in no list.
 * @param[out] counts receives up to capacity counts (at most
 *   @c HX_REFUSED_REASONS), in the order of the HX_REFUSED_ indexes; may be null.
 * @param[in] capacity the number of counts the buffer holds.
 * @param[out] lastReason receives the result code of the latest refusal (0
 *   when none); may be null.
 * @return The total number of refused connections.
 */
HX_EXPORT int32_t HXAPI HXX_GetRefusedConnections(int32_t* counts, int32_t capacity, int32_t* lastReason);

/**
 * @brief Reads a package file written by HX_DBSetPackageList() and writes its plain content into buffer.
 *
 * The content is tag 1000, then the package's records.
 * @param[in] path the package file, NUL-terminated.
 * @param[out] buffer receives the content; may be null to ask for its size.
 * @param[in,out] length the buffer's size in bytes on entry; the content's
 *   length on return (the size needed on 2806).
 * @return 0; 2801 the package cannot be decrypted; 2804 the file cannot be
 *   read; 2806 the buffer is null or too small (*length set to the size
 *   needed); 2807 a null path or length.
 */
HX_EXPORT int32_t HXAPI HXX_DecryptPackage(const char* path, void* buffer, int32_t* length);

/**
 * @brief The progress callback of HXX_SetProgressCallback().
 *
 * Called on every refresh of a progress record, from the thread that
 * refreshed (a transfer's caller or the thread that read the port), with no lock
 * of the library held. The texts are valid during the call only.
 * @param context the value given to HXX_SetProgressCallback().
 * @param record the progress record, 0 to 600 (for HXX_CancelProgress()).
 * @param caption NUL-terminated: what runs ("Download File....").
 * @param file NUL-terminated: the file's name as the dialog shows it.
 * @param blockPercent the current file's progress, 0 to 100.
 * @param filePercent the batch's progress in files, 0 to 100.
 * @param doneFiles the files done.
 * @param totalFiles the files of the batch (1 for a single transfer).
 * @param dialogOpen 1 while the record's own dialog is open, else 0.
 */
typedef void(HXAPI* HXX_ProgressCallback)(void* context, int32_t record, const char* caption, const char* file,
                                          int32_t blockPercent, int32_t filePercent, int32_t doneFiles,
                                          int32_t totalFiles, int32_t dialogOpen);
/**
 * @brief Sets the one library-wide progress callback, for applications that draw their own display.
 *
 * It is called for every transfer with showProgress non-zero. When the call
 * returns, no other thread is still inside the callback it replaced.
 * @param[in] callback the new callback; null removes it.
 * @param[in] context handed to every call of the callback.
 * @return 0; 2801 when no memory was left (the old callback stays).
 */
HX_EXPORT int32_t HXAPI HXX_SetProgressCallback(HXX_ProgressCallback callback, void* context);
/**
 * @brief Cancels the transfer of a progress record as its Cancel button does (the dialog closes).
 * @param[in] record the record, 0 to 600 (the callback's record).
 * @return 0; 2807 for a record outside 0 to 600.
 */
HX_EXPORT int32_t HXAPI HXX_CancelProgress(int32_t record);
/**
 * @brief The progress record of the link's latest transfer with a display.
 *
 * The record the progress callback names, so that an application running
 * transfers on many links at once can tell whose refresh it sees (the
 * first refresh of a record comes from its dialog's thread, not from the
 * caller's). A new transfer takes a new record before it sends anything.
 * @param[in] link the port's link handle.
 * @param[out] record the record, 0 to 600, or -1 when the link has had no
 *   transfer with a display yet.
 * @return 0; 2802 for a link with no port; 2807 for a null record.
 */
HX_EXPORT int32_t HXAPI HXX_GetProgressRecord(int32_t link, int32_t* record);
/**
 * @brief Chooses between the library's progress dialog and the progress callback alone.
 *
 * With dialogs off, a transfer with showProgress non-zero opens no dialog:
 * it still takes its record, refreshes it (the first refresh comes as it
 * starts) and can be cancelled with HXX_CancelProgress(), and it returns as
 * soon as it has ended, without the dialog's closing pause. Library-wide;
 * a transfer reads it when it starts.
 * @param[in] shown 1 (the default): the dialog opens; 0: the callback alone.
 * @return the previous setting, 1 or 0.
 */
HX_EXPORT int32_t HXAPI HXX_SetProgressDialogs(int32_t shown);

/**
 * @name Directions of the packet trace
 * @{
 */
#define HXX_TRACE_SENT 0     /**< a packet the port handed to the transport */
#define HXX_TRACE_RECEIVED 1 /**< a packet the port's receiver took from the bytes read */
#define HXX_TRACE_DROPPED \
  2 /**< a received packet (or bytes that make none) the library dropped; the reason is in the upper bits */
/** @} */
/** The kind of a trace record's direction: @c HXX_TRACE_SENT, @c HXX_TRACE_RECEIVED or @c HXX_TRACE_DROPPED. */
#define HXX_TRACE_KIND(direction) ((direction)&0xFF)
/** The reason (one of @c HXX_DROP_*) of a @c HXX_TRACE_DROPPED record's direction. */
#define HXX_TRACE_REASON(direction) (((direction) >> 8) & 0xFF)
/**
 * @name Reasons of dropped packets (HXX_TRACE_REASON(); HXX_DropReasonText() says them in words)
 * @{
 */
#define HXX_DROP_BEYOND_TOTAL 1  /**< its sequence number is above its message's total */
#define HXX_DROP_UNKNOWN_CLASS 2 /**< neither data nor an acknowledgement */
#define HXX_DROP_NOT_A_PACKET 3  /**< the rest of a read at a length field that names no packet */
#define HXX_DROP_PARTIAL 4       /**< the start of a packet whose rest did not follow in time */
#define HXX_DROP_NO_STATUS 5     /**< an acknowledgement without its status byte */
#define HXX_DROP_SEQUENCE_ZERO 6 /**< sequence number 0 */
#define HXX_DROP_TOO_LONG 7      /**< longer than a packet of its message may be */
#define HXX_DROP_TOO_MANY 8      /**< a first packet announcing more than the library assembles */
#define HXX_DROP_NO_FIRST 9      /**< its message's first packet never came (an upload or channel gets 2812) */
#define HXX_DROP_NO_UPLOAD 10    /**< a file packet while no upload runs (a late one) */
#define HXX_DROP_DUPLICATE 11    /**< a packet of its message that came before */
#define HXX_DROP_OVER_TOTAL 12   /**< more than its message's total allows */
#define HXX_DROP_CANCELLED 13    /**< a file packet after the user cancelled (2809) */
#define HXX_DROP_WRITE_FAILED 14 /**< a file packet that could not be written (2804) */
#define HXX_DROP_PAST_SLOT 15    /**< a terminal message's bytes past its 3000-byte inbox slot */
#define HXX_DROP_RESTARTED 16    /**< an early packet that waited when a first packet began its message again */
#define HXX_DROP_GIVEN_UP 17     /**< the rest of a file that its upload gave up on */
/** @} */
/**
 * @brief The packet trace callback of HXX_SetPacketTrace().
 *
 * Called on the thread that sent or received the packet; it must return
 * quickly and must not call HXX_SetPacketTrace().
 * @param context the value given to HXX_SetPacketTrace().
 * @param link the port's link handle.
 * @param direction @c HXX_TRACE_SENT, @c HXX_TRACE_RECEIVED, or a
 *   @c HXX_TRACE_DROPPED record with its reason: test it with HXX_TRACE_KIND()
 *   and HXX_TRACE_REASON().
 * @param packet the whole packet, its 17-byte header included (for a drop,
 *   the bytes dropped); valid during the call only.
 * @param length the packet's length in bytes.
 */
typedef void(HXAPI* HXX_PacketTraceCallback)(void* context, int32_t link, int32_t direction, const void* packet,
                                             int32_t length);
/**
 * @brief Sets the one library-wide packet trace, for seeing what goes over a link.
 *
 * Every packet a port hands to the transport is traced once the transport
 * has taken it (so an attempt it refuses is not seen, and a quick reply may
 * be traced before the packet it answers); every packet a receiver takes
 * from the bytes read is traced before it is handled. Packets the transport
 * sends again on a resend request are not seen. When the call returns, no
 * other thread is still inside the callback it replaced. A received packet
 * the library drops is traced once more after it was handled, and bytes that
 * make no packet once, as a @c HXX_TRACE_DROPPED record with its reason.
 * Without a callback the trace costs one pointer test per packet.
 * @param[in] callback the new callback; null removes it.
 * @param[in] context handed to every call of the callback.
 * @return 0, always.
 */
HX_EXPORT int32_t HXAPI HXX_SetPacketTrace(HXX_PacketTraceCallback callback, void* context);
/**
 * @brief Writes the plain sentence of a drop reason (@c HXX_DROP_*) of the packet trace.
 * @param[in] reason the reason, HXX_TRACE_REASON() of a dropped record's direction.
 * @param[out] buffer receives the sentence, cut to bufferLen - 1 bytes and
 *   NUL-terminated; may be null.
 * @param[in] bufferLen the buffer's size in bytes (0 or less: nothing written).
 * @return The sentence's full length, terminator not counted; 0 (an empty
 *   text) for a value that names no reason.
 */
HX_EXPORT int32_t HXAPI HXX_DropReasonText(int32_t reason, char* buffer, int32_t bufferLen);

/**
 * @brief How long a command waits for each answer of the terminal, library-wide.
 *
 * The reply time-out of every command and of each acknowledged packet
 * (17000 ms, 25000 ms on a serial port), the silence an upload allows
 * before its last packet, and the channel exchange's wait for an
 * acknowledgement or data (18000 ms) all become the given length. A
 * transfer that keeps receiving answers is never cut by it; the firmware
 * installation wait and the 30 s limit on an incomplete transfer are not
 * changed. It applies to the waits that start after the call.
 * @param[in] milliseconds the wait; 0 restores the lengths above.
 * @return 0; 2807 for a negative value.
 */
HX_EXPORT int32_t HXAPI HXX_SetReplyTimeout(int32_t milliseconds);

/**
 * @brief The loaded library's version, to compare with @c HEXLANE_VERSION_NUMBER of the header.
 * @return (major << 16) | (minor << 8) | patch.
 */
HX_EXPORT int32_t HXAPI HXX_Version(void);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
