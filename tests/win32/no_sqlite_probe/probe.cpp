// An application linked against hexlane.dll, run where no sqlite3.dll can be
// found: every database export answers 2801. The exit code is the number of
// exports that answered otherwise.
#include <cstdio>

#include "hexlane/hexlane.h"

int main() {
  const int32_t got[] = {
      HX_DBSetFilesList("n", "s", "d", 0, 0, 0, nullptr, nullptr),
      HX_DBSetPackageList("d", "p.pkg", 0, "", 0, "", 0, "", 0, "", 0, nullptr, nullptr),
      HX_DBSetPackageList("d", "p.pkg", 0, "", 0, "", 0, "", 0, "", 1, "pDeployName", nullptr),
      HX_DBSetDeployList("t", "d", "p", "s", "dev", "", 0, "", 0, 0, nullptr, nullptr),
      HX_DBSetDeployAbort("t", "d", "s", 0, nullptr, nullptr),
  };
  int wrong = 0;
  for (int32_t r : got) {
    if (r == HX_ERR_NO_DATA) continue;
    std::fprintf(stderr, "no-sqlite probe: a database export answered %d\n", static_cast<int>(r));
    ++wrong;
  }
  return wrong;
}
