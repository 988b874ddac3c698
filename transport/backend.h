// What differs by system under the transport's front (front.h): opening lines
// and the listener, the USB list, and the I/O thread that serves links. The
// front owns the handle table; a backend reaches links only through Host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/link.h"

namespace hxt {

struct UsbDevice {
  std::string name;  // what GetUsbDevName gives
  std::string path;  // what is opened
};

// The front, as a backend's I/O thread sees it.
class Host {
 public:
  virtual ~Host() = default;
  // The link of a handle; null once it has left the table.
  virtual std::shared_ptr<Link> Find(int32_t handle) = 0;
  // A connection the listener accepted, with its peer's address: published, or
  // closed and counted as refused.
  virtual void Accepted(std::unique_ptr<LinkIo> io, const std::string& address) = 0;
  // A connection closed at once; reason HX_ERR_NO_DESCRIPTOR or HX_ERR_NO_MEMORY.
  virtual void Refused(int32_t reason) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Called once, before anything else.
  virtual void Attach(Host* host) = 0;

  // Opens the line at path (its I/O thread started first): 0, or a transport error.
  virtual int32_t OpenLine(const std::string& path, std::unique_ptr<LinkIo>* io, std::string* device) = 0;
  // The device of serial port n.
  virtual std::string SerialPath(int32_t n) = 0;
  // The USB terminals, sorted by name: 0, or a transport error.
  virtual int32_t ListUsb(std::vector<UsbDevice>* out) = 0;

  // Binds and listens (its I/O thread started first): 0, or a transport error.
  virtual int32_t OpenListener(int32_t port, int32_t bindAddress) = 0;
  // Once this returns no connection is accepted any more.
  virtual void CloseListener() = 0;

  // No link and no listener is left: the I/O thread may go. Never called from it.
  virtual void OnIdle() = 0;
};

}  // namespace hxt
