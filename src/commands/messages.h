// Messages and scanner input to a terminal (command 22), and reading the
// messages a terminal sent on its own out of the inbox.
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
// index -1: the slot of HX_MSGGetData; 0 to 99: HX_MSGGetDataEx.
int32_t MSGGetData(CInbox& inbox, int32_t* kind, char* t1, char* t2, char* t3, char* data, int32_t index);

}  // namespace hx
