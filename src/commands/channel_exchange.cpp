// The channel exchange; not built yet: it answers 2801.
#include "commands/channel_exchange.h"

#include "hexlane/hexlane.h"

namespace hx {

int32_t MakeTrans(CCommandPort&, int32_t*, int32_t, void*, int32_t*, char*) { return HX_ERR_NO_DATA; }

}  // namespace hx
