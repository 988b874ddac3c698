// Connections the library could not serve and closed at once, counted by
// reason, for the application (HXX_GetRefusedConnections). The transport and
// the WiFi accept watcher record them.
#pragma once

#include <cstdint>

#include "hexlane/hexlane.h"

namespace hx {

// The reasons, in the order of HX_REFUSED_* (the public header).
constexpr int32_t kRefusalReasons = HX_REFUSED_REASONS;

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
