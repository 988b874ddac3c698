// POSIX start-up: sockets need no start and there is no message box.
#include "platform/startup.h"

#include "platform/startup_test_hook.h"

namespace hx {

bool StartSockets() { return !SocketStartupShouldFail(); }

void ShowResourceMessage(int32_t id) { RecordShownMessage(ResourceString(id)); }

std::string ResourceString(int32_t) { return {}; }

int32_t IsWow64() { return 2; }

}  // namespace hx
