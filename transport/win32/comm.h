// Serial lines on Windows: COM ports opened for overlapped I/O and driven raw,
// port parameters through the DCB, and the USB terminals (COM ports of USB
// serial devices, from SetupAPI).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "transport/backend.h"

namespace hxt::comm {

struct Opened {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string device;  // identifies the line, so one line is not opened twice
};

// Opens path for overlapped I/O in raw mode (binary, 8 data bits, no parity,
// one stop bit, no flow control, speed unchanged); reads return as soon as
// bytes arrive. Returns 0 or a transport error.
int32_t OpenRaw(const std::string& path, Opened* out);

// Checks and applies the five port parameters; 0 or a transport error.
int32_t ApplyParams(HANDLE h, int32_t baud, int32_t dataBits, int32_t parity, int32_t stopBits, int32_t flow);

using hxt::UsbDevice;  // name: the friendly name, "(COMn)" included; path: \\.\COMn

// The USB terminals: the names of HEXLANE_USB_PORTS (COM port names separated
// by ';') when it is set, else every present COM port whose device is
// enumerated by USB; sorted by name. 0, or a transport error.
int32_t ListUsb(std::vector<UsbDevice>* out);

// The device of serial port n: HEXLANE_COM<n> when set, else \\.\COM<n>.
std::string SerialPath(int32_t n);

}  // namespace hxt::comm
