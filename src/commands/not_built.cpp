// Port operations whose commands are not built yet answer 2801.
#include "hexlane/hexlane.h"
#include "link/terminal_port.h"

// Both senders return before looking at their arguments, so null texts or a negative length get
// the same answer as good ones.
int32_t CTerminalPort::SendMessage(const char*, const char*, const char*, const void*, int32_t) { return HX_ERR_NO_DATA; }
int32_t CTerminalPort::SendScanHID(const char*, const char*, const char*, const void*, int32_t) { return HX_ERR_NO_DATA; }
// Nothing is written through the pointers, so the caller's variables and buffers keep what they
// held.
int32_t CTerminalPort::MakeTrans(int32_t*, int32_t, void*, int32_t*, char*) { return HX_ERR_NO_DATA; }
int32_t CTerminalPort::MSGRegister(HXWND) { return HX_ERR_NO_DATA; }
int32_t CTerminalPort::MSGUnRegister() { return HX_ERR_NO_DATA; }
int32_t CTerminalPort::MSGGetData(int32_t*, char*, char*, char*, char*, int32_t) { return HX_ERR_NO_DATA; }
// Neither transfer opens its file or sends anything.
int32_t CTerminalPort::UploadFile(const char*, const char*, int32_t) { return HX_ERR_NO_DATA; }
int32_t CTerminalPort::DownloadFile(const char*, const char*, int32_t, int32_t, int32_t, int32_t, bool) { return HX_ERR_NO_DATA; }
int32_t CTerminalPort::UpgradeFW(const char*, int32_t) { return HX_ERR_NO_DATA; }
