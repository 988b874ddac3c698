// Library-wide receive state. The two broadcast events live as long as the
// library, so a port closing never invalidates them for another.
#include "protocol/assembly.h"

namespace hx {

SharedReceiveState& SharedReceive() {
  static SharedReceiveState state;
  return state;
}

Event& BcastAckEvent() {
  static Event e;
  return e;
}

Event& BcastDataEvent() {
  static Event e;
  return e;
}

}  // namespace hx
