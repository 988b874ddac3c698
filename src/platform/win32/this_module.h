// The module that holds the library's code: hexlane.dll, or the program when
// the code is linked in statically (the tests). Resources and window classes
// belong to it.
#pragma once

#include <windows.h>

namespace hx::win32 {

inline HMODULE ThisModule() {
  HMODULE m = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ThisModule), &m);
  return m;
}

}  // namespace hx::win32
