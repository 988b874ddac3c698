// Run-time binding through LoadLibrary: beside this module first (the folder
// of hexlane.dll, or of the program it is linked into), then the search path.
#include "platform/module.h"

#include <windows.h>

#include <string>

#include "platform/win32/this_module.h"

namespace hx {

void* LoadModule(const char* fileName) {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(win32::ThisModule(), path, sizeof path);
  if (n > 0 && n < sizeof path) {
    std::string beside(path, n);
    const size_t slash = beside.find_last_of("\\/");
    if (slash != std::string::npos) {
      beside.resize(slash + 1);
      beside += fileName;
      if (HMODULE m = LoadLibraryA(beside.c_str())) return m;
    }
  }
  return LoadLibraryA(fileName);
}

void* ModuleSymbol(void* module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace hx
