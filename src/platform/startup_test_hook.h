// The tests' way to make the sockets start fail and to see the message that
// would be shown instead (hx::testing in startup.h), shared by every backend.
#pragma once

#include <string>

namespace hx {

// True while the test hook says sockets are not to start.
bool SocketStartupShouldFail();
// Keeps the text of a message the backend would have shown.
void RecordShownMessage(std::string text);

}  // namespace hx
