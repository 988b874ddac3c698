// hexlane.dll's entry point. The global objects, the application object among
// them, are constructed before it runs; the load fails when the application
// object's start-up failed (sockets could not start).
#include "api/app.h"

extern "C" int __stdcall DllMain(void* module, unsigned long reason, void* reserved);

extern "C" int __stdcall DllMain(void*, unsigned long reason, void*) {
  constexpr unsigned long kProcessAttach = 1;
  if (reason == kProcessAttach) return hx::AppStarted() ? 1 : 0;
  return 1;
}
