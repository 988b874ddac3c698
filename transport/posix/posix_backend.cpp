// The POSIX backend over the epoll loop: opening, the loop's dispatch of
// link events to their links and of the listener's to accepting.
#include "transport/posix/posix_backend.h"

#include <sys/epoll.h>

#include <mutex>
#include <string>
#include <vector>

#include "hexlane/hexlane.h"
#include "transport/posix/event_loop.h"
#include "transport/posix/fd.h"
#include "transport/posix/link.h"
#include "transport/posix/listener.h"
#include "transport/posix/tty.h"
#include "transport/transport.h"

namespace hxt {

namespace {

// Opens serial lines and the listener, and routes what the event loop reports by key: the tick and
// listener keys lead to accepting, other keys are link handles looked up in the host. Links and
// the listener share one loop, started by whichever is opened first and stopped by OnIdle. The
// listener's state is guarded by its own mutex and a link's by the link's, since opening and
// closing come from outside the loop's thread.
constexpr uint64_t kListenerKey = static_cast<uint64_t>(hx::kWifiListenerHandle);

class PosixBackend final : public Backend {
 public:
  void Attach(Host* host) override { host_ = host; }

  int32_t OpenLine(const std::string& path, std::unique_ptr<LinkIo>* io, std::string* device) override {
    if (!loop_.Start()) return kErrCannotOpen;
    tty::Opened opened;
    if (const int32_t e = tty::OpenRaw(path, &opened)) return e;
    *io = std::make_unique<PosixLink>(&loop_, opened.fd, false);
    *device = std::to_string(opened.device);
    return 0;
  }

  std::string SerialPath(int32_t n) override { return tty::SerialPath(n); }
  int32_t ListUsb(std::vector<UsbDevice>* out) override { return tty::ListUsb(out); }

  int32_t OpenListener(int32_t port, int32_t bindAddress) override {
    if (!loop_.Start()) return kErrCannotOpen;
    std::lock_guard<std::mutex> lock(listener_.m);
    if (const int32_t e = OpenListening(listener_, port, bindAddress)) return e;
    // The same Listener serves every opening, so marks left by an earlier close or pause are
    // cleared; a stale paused_ would keep ServeListener from accepting. The lock is held past
    // Watch, so an early event waits until the opening is settled.
    listener_.closing = false;
    paused_ = false;
    if (!loop_.Watch(listener_.fd, kListenerKey, EPOLLIN)) {
      CloseListening(listener_);
      return kErrCannotOpen;
    }
    return 0;
  }

  void CloseListener() override {
    // After this the loop accepts nothing more.
    std::lock_guard<std::mutex> lock(listener_.m);
    listener_.closing = true;
    // Removed while still open: epoll_ctl needs a valid descriptor, and once closed its number may
    // be given to another file.
    if (listener_.fd >= 0) loop_.Forget(listener_.fd);
    CloseListening(listener_);
  }

  void OnIdle() override { loop_.Stop(); }

 private:
  void Serve(uint64_t key, uint32_t events) {
    if (key == EventLoop::kTickKey || key == kListenerKey) {
      ServeListener(key == EventLoop::kTickKey);
      return;
    }
    // The key is a handle and not a pointer, so an event fetched just before its link went away
    // ends in a failed lookup.
    auto link = host_->Find(static_cast<int32_t>(key));
    if (!link) return;  // closed meanwhile
    std::lock_guard<std::mutex> lock(link->m);
    if (link->closing) return;
    static_cast<PosixLink&>(*link->io).Serve(*link, events, hangupScratch_);
  }

  void ServeListener(bool tick) {
    std::lock_guard<std::mutex> lock(listener_.m);
    if (listener_.closing || listener_.fd < 0) return;
    // Restores EPOLLIN and goes straight on to accept. A tick without a pause also tries; the
    // socket is non-blocking, so an empty backlog just returns kDrained.
    if (tick && paused_) {
      paused_ = false;
      loop_.Change(listener_.fd, kListenerKey, EPOLLIN);
    }
    if (paused_) return;
    const AcceptStop stop = AcceptSome(
        listener_, [this](int fd, const std::string& address) { Accept(fd, address); },
        [this](int32_t reason) { host_->Refused(reason); });
    // Only kPause needs action. After kBatchFull the level-triggered loop reports the listener
    // again: 100 waiting connections are taken as 64, then 36.
    if (stop == AcceptStop::kPause) {
      // Out of memory: the waiting connections stay in the backlog a while.
      paused_ = true;
      // With EPOLLIN left on, the waiting connections would make epoll_wait return at once, over
      // and over, until memory came back.
      loop_.Change(listener_.fd, kListenerKey, 0);
      loop_.WantTick();
    }
  }

  void Accept(int fd, const std::string& address) {
    std::unique_ptr<LinkIo> io;
    try {
      io = std::make_unique<PosixLink>(&loop_, fd, true);
    } catch (const std::bad_alloc&) {
      // The allocation failed before a PosixLink existed to own the descriptor, so it is closed
      // here.
      fd::Close(fd);
      host_->Refused(HX_ERR_NO_MEMORY);
      return;
    }
    host_->Accepted(std::move(io), address);
  }

  Host* host_ = nullptr;
  Listener listener_;
  bool paused_ = false;                 // the loop's: accepting waits for a tick
  std::vector<uint8_t> hangupScratch_;  // the loop's, for the last bytes of ended links
  // Declared last and so destroyed first: its destructor joins the thread while the members that
  // Serve uses still exist.
  EventLoop loop_{[this](uint64_t key, uint32_t events) { Serve(key, events); }};
};

}  // namespace

std::unique_ptr<Backend> MakePosixBackend() { return std::make_unique<PosixBackend>(); }

}  // namespace hxt
