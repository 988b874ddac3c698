/* An application linked against hexlane.dll's import library, with no C
   runtime of its own: its entry point's return value is the process's exit
   code. Each call goes through the decorated __stdcall name the header
   declares; a wrong decoration fails the link, a wrong convention the stack
   (the same call repeated many times). 0 when every answer is right. */
#include "hexlane/hexlane.h"

static int SameText(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

int __stdcall ClientMain(void* peb) {
  (void)peb;
  char name[64];
  int i;
  if (HXX_Version() != HEXLANE_VERSION_NUMBER) return 1;
  for (i = 0; i < 10000; ++i)
    if (HXX_ResultName(HX_ERR_TIMEOUT, name, (int32_t)sizeof name) != 14) return 2;
  if (!SameText(name, "HX_ERR_TIMEOUT")) return 3;
  if (HX_CloseAllPort() != 0) return 4;
  if (HX_ClosePort(12345) != HX_ERR_NO_PORT) return 5;
  return 0;
}
