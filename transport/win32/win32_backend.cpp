// The Windows backend over the completion port: opening, and the port's
// dispatch of completions to their links and to the listener.
#include "transport/win32/win32_backend.h"

#include <mutex>
#include <string>
#include <vector>

#include "link/itransport.h"
#include "transport/transport.h"
#include "transport/win32/comm.h"
#include "transport/win32/io_port.h"
#include "transport/win32/link.h"
#include "transport/win32/listener.h"

namespace hxt {

namespace {

// Serve takes a key other than this one and the tick's as a link handle, so no link may have this
// value.
constexpr uintptr_t kListenerKey = static_cast<uintptr_t>(hx::kWifiListenerHandle);

class Win32Backend final : public Backend {
 public:
  Win32Backend() {
    WSADATA data;
    sockets_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~Win32Backend() override {
    // The listener goes first, while the port's thread can still deliver its outstanding accept;
    // then the thread stops, and Winsock is released last, once for a successful startup.
    listener_.reset();
    port_.Stop();
    if (sockets_) WSACleanup();
  }

  // Must come before the first open: once the port runs, Serve uses both host_ and listener_.
  void Attach(Host* host) override {
    host_ = host;
    listener_ = std::make_unique<Win32Listener>(&port_, host);
  }

  int32_t OpenLine(const std::string& path, std::unique_ptr<LinkIo>* io, std::string* device) override {
    // Started on each open because OnIdle may have stopped the port since the last one.
    if (!port_.Start()) return kErrCannotOpen;
    comm::Opened opened;
    // On failure the error is passed on, with io and device left as they were.
    if (const int32_t e = comm::OpenRaw(path, &opened)) return e;
    *io = std::make_unique<Win32Link>(&port_, INVALID_SOCKET, opened.handle);
    *device = opened.device;
    return 0;
  }

  std::string SerialPath(int32_t n) override { return comm::SerialPath(n); }
  int32_t ListUsb(std::vector<UsbDevice>* out) override { return comm::ListUsb(out); }

  int32_t OpenListener(int32_t port, int32_t bindAddress) override {
    // Only the listener needs Winsock; serial lines still open when its startup failed.
    if (!sockets_ || !port_.Start()) return kErrCannotOpen;
    return listener_->Open(port, bindAddress);
  }

  void CloseListener() override { listener_->Close(); }

  void OnIdle() override { port_.Stop(); }

 private:
  void Serve(uintptr_t key, OVERLAPPED* ov) {
    // The tick goes to the listener too, giving it a chance to resume accepting.
    if (key == IoPort::kTickKey || key == kListenerKey) {
      listener_->Serve(ov);
      return;
    }
    auto link = host_->Find(static_cast<int32_t>(key));
    if (!link) return;  // closed meanwhile
    hx::Event* wake = nullptr;
    {
      std::lock_guard<std::mutex> lock(link->m);
      // Checked under the link's lock, so a link already closing gets no further completion
      // handling.
      if (link->closing) return;
      // Complete runs with wakes deferred; the event it leaves is taken under the lock but set
      // after release, so the woken thread need not wait for m.
      link->deferWake = true;
      static_cast<Win32Link&>(*link->io).Complete(*link, ov);
      link->deferWake = false;
      wake = link->TakeWake();
    }
    if (wake) {
      wake->Set();
      link->WakeDone();
    }
  }

  Host* host_ = nullptr;
  bool sockets_ = false;
  IoPort port_{[this](uintptr_t key, OVERLAPPED* ov) { Serve(key, ov); }};
  std::unique_ptr<Win32Listener> listener_;
};

}  // namespace

std::unique_ptr<Backend> MakeWin32Backend() { return std::make_unique<Win32Backend>(); }

}  // namespace hxt
