// --trace: every packet the library sends and receives, one line each on
// standard error, through the library's packet trace.
#pragma once

namespace hxcli {

void StartPacketTrace();
void StopPacketTrace();

}  // namespace hxcli
