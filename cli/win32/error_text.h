// The system's sentence for a Windows or Winsock error code.
#pragma once

#include <windows.h>

#include <string>

namespace hxcli {

std::string ErrorText(DWORD code);

}  // namespace hxcli
