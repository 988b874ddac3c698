// POSIX paths separate folders with '/'.
#include "platform/path.h"

namespace hx {

char PathSeparator() { return '/'; }

}  // namespace hx
