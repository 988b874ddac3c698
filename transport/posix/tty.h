// Serial line helpers: opening a tty in raw mode, port parameters, and the
// list of USB serial devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transport/backend.h"

namespace hxt::tty {

struct Opened {
  int fd = -1;
  uint64_t device = 0;  // identifies the line, so one line is not opened twice
};

// Opens path non-blocking in raw mode (no echo, no line discipline, 8 data
// bits, no parity, one stop bit, speed unchanged). Returns 0 or a transport error.
int32_t OpenRaw(const std::string& path, Opened* out);

// Checks and applies the five port parameters; 0 or a transport error.
int32_t ApplyParams(int fd, int32_t baud, int32_t dataBits, int32_t parity, int32_t stopBits, int32_t flow);

using hxt::UsbDevice;

// The USB terminals: every entry of HEXLANE_USB_DIR when it is set, else the
// entries of /dev/serial/by-id/ that start with "usb-"; sorted by name.
// Returns 0, or a transport error when HEXLANE_USB_DIR cannot be read.
int32_t ListUsb(std::vector<UsbDevice>* out);

// The device of serial port n: HEXLANE_COM<n> when set, else /dev/ttyS<n-1>.
std::string SerialPath(int32_t n);

}  // namespace hxt::tty
