// Message operations; not built yet: each answers 2801.
#include "commands/messages.h"

#include "hexlane/hexlane.h"

namespace hx {

int32_t SendMessage(CCommandPort&, const char*, const char*, const char*, const void*, int32_t) { return HX_ERR_NO_DATA; }
int32_t SendScanHID(CCommandPort&, const char*, const char*, const char*, const void*, int32_t) { return HX_ERR_NO_DATA; }
int32_t MSGRegister(CInbox&, HXWND) { return HX_ERR_NO_DATA; }
int32_t MSGUnRegister(CInbox&) { return HX_ERR_NO_DATA; }
int32_t MSGGetData(CInbox&, int32_t*, char*, char*, char*, char*, int32_t) { return HX_ERR_NO_DATA; }

}  // namespace hx
