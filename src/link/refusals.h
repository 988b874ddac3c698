// Connections the library could not serve and closed at once, counted by
// reason, for the application (HXX_GetRefusedConnections). The transport and
// the WiFi accept watcher record them.
#pragma once

#include <cstdint>

namespace hx {

// The reasons, in the order HXX_GetRefusedConnections gives their counts.
constexpr int32_t kRefusalReasons = 4;  // HX_ERR_NO_DESCRIPTOR, HX_ERR_THREAD, HX_ERR_NO_MEMORY, HX_ERR_TABLE_FULL

// reason: one of the result codes above; any other counts as no memory.
void RecordRefusal(int32_t reason);

struct RefusalCounts {
  int32_t count[kRefusalReasons];
  int32_t total;
  int32_t last;  // the reason of the latest refusal, 0 when none
};
RefusalCounts Refusals();

namespace testing {
void ClearRefusals();
}  // namespace testing

}  // namespace hx
