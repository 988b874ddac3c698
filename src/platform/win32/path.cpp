// Windows paths separate folders with '\' (the system takes '/' as well).
#include "platform/path.h"

namespace hx {

char PathSeparator() { return '\\'; }

}  // namespace hx
