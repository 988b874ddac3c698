// Messages and scanner input to a terminal (command 22), and the inbox's
// side for the application: registering a window, taking messages out.
#pragma once

#include <cstdint>

#include "commands/inbox.h"
#include "hexlane/hxwindow.h"
#include "protocol/transaction.h"

namespace hx {

int32_t SendMessage(CCommandPort& port, const char* t1, const char* t2, const char* t3, const void* data, int32_t n);
int32_t SendScanHID(CCommandPort& port, const char* t1, const char* t2, const char* t3, const void* data, int32_t n);
int32_t MSGRegister(CInbox& inbox, HXWND window);
int32_t MSGUnRegister(CInbox& inbox);
// The most recent message's slot.
int32_t MSGGetData(CInbox& inbox, int32_t* kind, char* t1, char* t2, char* t3, char* data);
// Slot index, 0 to 99.
int32_t MSGGetDataEx(CInbox& inbox, int32_t* kind, char* t1, char* t2, char* t3, char* data, int32_t index);

}  // namespace hx
