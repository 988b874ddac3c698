// What every console implementation shares.
#include "cli/console.h"

#include <cstdlib>

namespace hxcli {

int ColumnsSetting() {
  if (const char* c = std::getenv("COLUMNS")) {
    char* end = nullptr;
    const long n = std::strtol(c, &end, 10);
    if (end != c && *end == '\0' && n > 0 && n <= 10000) return static_cast<int>(n);
  }
  return 80;
}

}  // namespace hxcli
