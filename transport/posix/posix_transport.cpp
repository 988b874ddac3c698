// The POSIX transport's facade: the table that maps handles to links, the
// handle counters, lines in use and the USB list; opening, publishing and
// closing links; the event loop's dispatch; and the ITransport calls, each of
// which finds its link and works on it under the link's mutex.
//   event_loop.h  the one I/O thread (epoll): ends, queued writes, the listener
//   link.h        one link's I/O, send queue and kept bytes
//   listener.h    the WiFi listener and the reports of connections
//   tty.h         serial lines and USB devices
// The one who removes a link from the table finishes it; callers hold the
// link by shared ownership, so a close never frees a link that another call
// is using.
#include "transport/posix/posix_transport.h"

#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "hexlane/hexlane.h"
#include "transport/call_result.h"
#include "transport/posix/event_loop.h"
#include "transport/posix/fd.h"
#include "transport/posix/link.h"
#include "transport/posix/listener.h"
#include "transport/posix/tty.h"
#include "transport/transport.h"

namespace hxt {

namespace {

constexpr uint64_t kListenerKey = static_cast<uint64_t>(hx::kWifiListenerHandle);

}  // namespace

struct PosixTransport::Impl {
  std::mutex life;  // opening links and stopping the idle loop exclude each other
  std::mutex m;     // links, listener, handle counters, devices, USB list
  std::map<int32_t, std::shared_ptr<Link>> links;
  std::shared_ptr<Listener> listener;  // from its open until its close has finished
  int32_t nextAccepted = kFirstAcceptedHandle;
  int32_t nextLine = kFirstLineHandle;
  std::set<uint64_t> devicesInUse;
  std::vector<tty::UsbDevice> usb;
  bool usbListed = false;
  std::atomic<int32_t> linkLevel{0};
  std::atomic<hx::RefusalSink> refusalSink{nullptr};
  WifiReports reports;
  std::vector<uint8_t> hangupScratch;  // the loop's, for the last bytes of ended links
  bool listenerPaused = false;         // the loop's: accepting waits for a tick
  EventLoop loop{[this](uint64_t key, uint32_t events) { Serve(key, events); }};

  // Lock order: life, the listener's mutex, a link's mutex, then m, then the
  // reports' mutex. Nothing holding m or the reports' mutex takes a link's;
  // the loop's thread never takes life.

  // With no link and no listener left the loop's thread and descriptors go.
  // Not from the loop's thread (which never finishes links).
  void StopLoopIfIdle() {
    std::lock_guard<std::mutex> lifeLock(life);
    {
      std::lock_guard<std::mutex> lock(m);
      if (!links.empty() || listener) return;
    }
    loop.Stop();
  }

  std::shared_ptr<Link> Find(int32_t handle) {
    std::lock_guard<std::mutex> lock(m);
    auto it = links.find(handle);
    return it == links.end() ? nullptr : it->second;
  }

  bool HasListener() {
    std::lock_guard<std::mutex> lock(m);
    return listener && !listener->closing;
  }

  void Refused(int32_t reason) {
    if (hx::RefusalSink sink = refusalSink.load()) sink(reason);
  }

  // ---- the event loop's side ----

  void Serve(uint64_t key, uint32_t events) {
    if (key == EventLoop::kTickKey || key == kListenerKey) {
      ServeListener(key == EventLoop::kTickKey);
      return;
    }
    auto link = Find(static_cast<int32_t>(key));
    if (!link) return;  // closed meanwhile
    std::lock_guard<std::mutex> lock(link->m);
    if (link->closing || link->lost || !link->watched) return;
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
      link->Hangup(hangupScratch);
      return;
    }
    if (events & EPOLLOUT) link->Flush();
  }

  void ServeListener(bool tick) {
    std::shared_ptr<Listener> ls;
    {
      std::lock_guard<std::mutex> lock(m);
      ls = listener;
    }
    if (!ls) return;
    std::lock_guard<std::mutex> lock(ls->m);
    if (ls->closing || ls->fd < 0) return;
    if (tick && listenerPaused) {
      listenerPaused = false;
      loop.Change(ls->fd, kListenerKey, EPOLLIN);
    }
    if (listenerPaused) return;
    const AcceptStop stop = AcceptSome(
        *ls, [this](int fd, const std::string& address) { AddAccepted(fd, address); },
        [this](int32_t reason) { Refused(reason); });
    if (stop == AcceptStop::kPause) {
      // Out of memory: the waiting connections stay in the backlog a while.
      listenerPaused = true;
      loop.Change(ls->fd, kListenerKey, 0);
      loop.WantTick();
    }
  }

  // ---- link life ----

  // Ends a link the caller has removed from the table.
  void Finalize(const std::shared_ptr<Link>& link, bool reportClose) {
    bool report = false;
    {
      std::lock_guard<std::mutex> lock(link->m);
      link->Finish();
      report = reportClose && link->accepted && !link->closeReported;
      link->closeReported = true;
    }
    if (!link->accepted) {
      std::lock_guard<std::mutex> lock(m);
      devicesInUse.erase(link->device);
    }
    if (report) reports.ReportClose(link->handle, link->address);
  }

  // Gives a link whose descriptor is open a handle and hands it to the event
  // loop. Returns the handle, or 0 (descriptor closed) with the reason in *why.
  int32_t Publish(const std::shared_ptr<Link>& link, int32_t* why) {
    std::lock_guard<std::mutex> linkLock(link->m);
    std::lock_guard<std::mutex> lock(m);
    *why = kErrCannotOpen;
    if (!link->accepted && devicesInUse.count(link->device)) {
      fd::Close(link->fd);
      return 0;
    }
    link->loop = &loop;
    link->reports = &reports;
    link->handle = link->accepted ? nextAccepted++ : nextLine++;
    if (!loop.Watch(link->fd, static_cast<uint64_t>(link->handle), link->LoopEvents())) {
      *why = HX_ERR_NO_MEMORY;  // the system's watch limit or memory
      fd::Close(link->fd);
      return 0;
    }
    link->watched = true;
    links[link->handle] = link;
    if (!link->accepted) devicesInUse.insert(link->device);
    if (link->accepted) reports.ReportAccept(link->handle, link->address);
    return link->handle;
  }

  // On the loop's thread.
  void AddAccepted(int fd, const std::string& address) {
    std::shared_ptr<Link> link;
    try {
      link = std::make_shared<Link>();
      link->address = address;
    } catch (const std::bad_alloc&) {
      fd::Close(fd);
      Refused(HX_ERR_NO_MEMORY);
      return;
    }
    link->kind = kKindWifi;
    link->accepted = true;
    link->socket = true;
    link->fd = fd;
    int32_t why = 0;
    if (Publish(link, &why) == 0) Refused(why == HX_ERR_NO_MEMORY ? HX_ERR_NO_MEMORY : HX_ERR_NO_DESCRIPTOR);
  }

  int32_t OpenListener(int32_t port, int32_t bindAddress) {
    if (port < 1 || port > 65535) return Refuse(kErrBadParameter);
    std::lock_guard<std::mutex> lifeLock(life);
    if (!loop.Start()) return Refuse(kErrCannotOpen);
    std::lock_guard<std::mutex> lock(m);
    if (listener) return Refuse(kErrListenerExists);
    auto ls = std::make_shared<Listener>();
    if (const int32_t e = OpenListening(*ls, port, bindAddress)) return Refuse(e);
    listener = ls;
    listenerPaused = false;
    if (!loop.Watch(ls->fd, kListenerKey, EPOLLIN)) {
      listener.reset();
      CloseListening(*ls);
      return Refuse(kErrCannotOpen);
    }
    RecordLastError(0);
    return hx::kWifiListenerHandle;
  }

  // Closes the listener and every connection it accepted; their reports go with them.
  int32_t CloseListener() {
    std::shared_ptr<Listener> ls;
    {
      std::lock_guard<std::mutex> lock(m);
      if (!listener || listener->closing) return kErrUnknownHandle;
      ls = listener;
    }
    {
      // After this the loop accepts nothing more on it.
      std::lock_guard<std::mutex> lock(ls->m);
      if (ls->closing) return kErrUnknownHandle;
      ls->closing = true;
      loop.Forget(ls->fd);
      CloseListening(*ls);
    }
    std::vector<std::shared_ptr<Link>> connections;
    reports.Mute();
    {
      std::lock_guard<std::mutex> lock(m);
      for (auto it = links.begin(); it != links.end();) {
        if (it->second->accepted) {
          connections.push_back(it->second);
          it = links.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& link : connections) Finalize(link, false);
    reports.Clear(true);
    std::lock_guard<std::mutex> lock(m);
    listener.reset();
    return 0;
  }

  int32_t OpenLine(int32_t kind, int32_t a) {
    std::string path;
    if (kind == kKindUsb) {
      std::lock_guard<std::mutex> lock(m);
      if (!usbListed) {
        tty::ListUsb(&usb);
        usbListed = true;
      }
      if (a < 0 || static_cast<std::size_t>(a) >= usb.size()) return Refuse(kErrBadParameter);
      path = usb[static_cast<std::size_t>(a)].path;
    } else {
      if (a < 1 || a > 256) return Refuse(kErrBadParameter);
      path = tty::SerialPath(a);
    }
    std::lock_guard<std::mutex> lifeLock(life);
    if (!loop.Start()) return Refuse(kErrCannotOpen);
    tty::Opened opened;
    if (const int32_t e = tty::OpenRaw(path, &opened)) return Refuse(e);
    auto link = std::make_shared<Link>();
    link->kind = kind;
    link->fd = opened.fd;
    link->device = opened.device;
    int32_t why = 0;
    const int32_t handle = Publish(link, &why);
    if (handle == 0) return Refuse(kErrCannotOpen);
    RecordLastError(0);
    return handle;
  }
};

PosixTransport::PosixTransport() : impl_(std::make_unique<Impl>()) {}

PosixTransport::~PosixTransport() { CloseAllLink(); }

int32_t PosixTransport::OpenLink(int32_t kind, int32_t a, int32_t b, int32_t) {
  int32_t handle = 0;
  switch (kind) {
    case kKindSerial1:
    case kKindSerial2:
    case kKindUsb:
      handle = impl_->OpenLine(kind, a);
      break;
    case kKindWifi:
      handle = impl_->OpenListener(a, b);
      break;
    default:
      Refuse(kErrBadParameter);
      break;
  }
  return handle;
}

int32_t PosixTransport::SetPortParam(int32_t link, int32_t baud, int32_t dataBits, int32_t parity, int32_t stopBits,
                                     int32_t flow) {
  if (link == hx::kWifiListenerHandle) return Fail(kErrBadParameter);
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  if (l->kind != kKindSerial1 && l->kind != kKindSerial2) return Fail(kErrBadParameter);
  std::lock_guard<std::mutex> lock(l->m);
  if (l->closing) return Fail(kErrUnknownHandle);
  if (l->lost) return Fail(kErrLinkLost);
  if (const int32_t e = tty::ApplyParams(l->fd, baud, dataBits, parity, stopBits, flow)) return Fail(e);
  return 0;
}

int32_t PosixTransport::SetReadEvent(int32_t link, hx::Event* readEvent) {
  // The listener carries no data; its event is accepted and never set.
  if (link == hx::kWifiListenerHandle) return impl_->HasListener() ? 0 : Fail(kErrUnknownHandle);
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  std::lock_guard<std::mutex> lock(l->m);
  if (l->closing) return Fail(kErrUnknownHandle);
  l->BindReadEvent(readEvent);
  return 0;
}

int32_t PosixTransport::CloseLink(int32_t link) {
  if (link == hx::kWifiListenerHandle) {
    const int32_t r = impl_->CloseListener();
    impl_->StopLoopIfIdle();
    return r ? Fail(r) : 0;
  }
  std::shared_ptr<Link> l;
  {
    std::lock_guard<std::mutex> lock(impl_->m);
    auto it = impl_->links.find(link);
    if (it == impl_->links.end()) return Fail(kErrUnknownHandle);
    l = it->second;
    impl_->links.erase(it);
  }
  impl_->Finalize(l, true);
  impl_->StopLoopIfIdle();
  return 0;
}

int32_t PosixTransport::CloseAllLink() {
  impl_->CloseListener();
  std::map<int32_t, std::shared_ptr<Link>> all;
  {
    std::lock_guard<std::mutex> lock(impl_->m);
    all.swap(impl_->links);
  }
  for (const auto& [handle, link] : all) impl_->Finalize(link, false);
  impl_->reports.Clear(false);
  impl_->StopLoopIfIdle();
  return 0;
}

int32_t PosixTransport::GetLinkErr() { return LastError(); }

int32_t PosixTransport::EnumUsbDev() {
  std::lock_guard<std::mutex> lock(impl_->m);
  RecordLastError(tty::ListUsb(&impl_->usb));
  impl_->usbListed = true;
  return static_cast<int32_t>(impl_->usb.size());
}

int32_t PosixTransport::GetUsbNameLen() {
  std::lock_guard<std::mutex> lock(impl_->m);
  std::size_t longest = 0;
  for (const auto& d : impl_->usb) longest = std::max(longest, d.name.size());
  return static_cast<int32_t>(longest);
}

int32_t PosixTransport::GetUsbDevName(int32_t index, char* buffer, int32_t bufferLen) {
  std::lock_guard<std::mutex> lock(impl_->m);
  if (index < 0 || static_cast<std::size_t>(index) >= impl_->usb.size()) return Fail(kErrBadParameter);
  const std::string& name = impl_->usb[static_cast<std::size_t>(index)].name;
  if (!buffer || bufferLen <= 0 || static_cast<std::size_t>(bufferLen) <= name.size()) return Fail(kErrBadParameter);
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return 0;
}

int32_t PosixTransport::SetLinkLevel(int32_t level) {
  impl_->linkLevel.store(level);
  return 0;
}

int32_t PosixTransport::PurgeErrStat(int32_t link) {
  if (link == hx::kWifiListenerHandle) return 0;
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  std::lock_guard<std::mutex> lock(l->m);
  l->errCode = 0;
  l->errCommand = 0;
  l->errTaken = false;
  l->UpdateReadEvent();
  return 0;
}

int32_t PosixTransport::SendPacket(int32_t link, int32_t length, const uint8_t* packet, const char*, int32_t) {
  // The length field is the stream's only framing: a packet must carry its own length.
  if (!packet || length < kHeaderLen || length > kMaxPacketLen || (packet[0] | (packet[1] << 8)) != length)
    return Fail(kErrBadParameter);
  if (link == hx::kWifiListenerHandle) return Fail(kErrBadParameter);
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  std::lock_guard<std::mutex> lock(l->m);
  const int32_t r = l->Send(packet, static_cast<std::size_t>(length));
  if (r != 0) return Fail(r);
  l->resend.Remember(packet, static_cast<std::size_t>(length));
  return 0;
}

bool PosixTransport::GetBufferFullStat(int32_t link, int32_t, int32_t, uint8_t* flag) {
  auto l = impl_->Find(link);
  if (!l) return false;
  std::lock_guard<std::mutex> lock(l->m);
  if (l->closing || l->lost) return false;
  if (flag) *flag = l->queue.size() < kSendBufferPackets ? 1 : 0;
  return true;
}

int32_t PosixTransport::PurgeSendBuf(int32_t link, int32_t, const uint8_t* purgeKey) {
  if (!purgeKey || link == hx::kWifiListenerHandle) return Fail(kErrBadParameter);
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  std::lock_guard<std::mutex> lock(l->m);
  // A part-written head packet is finished: cutting it would break the stream's framing.
  std::erase_if(l->queue,
                [&](const OutPacket& p) { return p.offset == 0 && MatchesAt3(p.bytes, purgeKey, hx::kPurgeKeyLen); });
  return 0;
}

int32_t PosixTransport::ReadPacket(int32_t link, uint8_t* buffer, int32_t maxLength, char* address) {
  WriteAddress(address, "");
  if (!buffer || maxLength <= 0) {
    Fail(kErrBadParameter);
    return 0;
  }
  auto l = impl_->Find(link);
  if (!l) {
    Fail(kErrUnknownHandle);
    return 0;
  }
  std::lock_guard<std::mutex> lock(l->m);
  if (l->accepted) WriteAddress(address, l->address);
  const std::size_t n = l->Read(buffer, static_cast<std::size_t>(maxLength));
  l->UpdateReadEvent();
  if (n == 0 && l->lost) Fail(l->lossCause);
  return static_cast<int32_t>(n);
}

int32_t PosixTransport::GetCommunErrStat(int32_t link, int32_t* command) {
  if (link == hx::kWifiListenerHandle) return 0;
  auto l = impl_->Find(link);
  if (!l) {
    // A link that is gone is as unusable as a lost one.
    if (command) *command = kLinkErrorCommand;
    return kErrUnknownHandle;
  }
  std::lock_guard<std::mutex> lock(l->m);
  // Bytes that arrived before the error are read first.
  if (l->errCode == 0 || l->RxAvail() > 0) return 0;
  if (command) *command = l->errCommand;
  return l->errCode;
}

int32_t PosixTransport::ResetReadEvent(int32_t link) {
  if (link == hx::kWifiListenerHandle) return 0;
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  std::lock_guard<std::mutex> lock(l->m);
  // An error known before is marked seen; one the drop itself meets is new.
  const bool known = l->errCode != 0;
  l->DropReceived();
  if (known) l->errTaken = true;
  l->UpdateReadEvent();
  return 0;
}

int32_t PosixTransport::ResendErrorPacket(int32_t link, int32_t command, const uint8_t* resendKey) {
  if (!resendKey || link == hx::kWifiListenerHandle) return Fail(kErrBadParameter);
  if ((command & 0xFF) != resendKey[0]) return Fail(kErrBadParameter);
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  std::lock_guard<std::mutex> lock(l->m);
  if (l->closing) return Fail(kErrUnknownHandle);
  if (l->lost) return Fail(kErrLinkLost);
  const std::vector<uint8_t>* found = l->resend.Find(resendKey);
  if (!found) return Fail(kErrBadParameter);
  const std::vector<uint8_t> packet = *found;  // Send may not keep a reference into the history
  const int32_t r = l->Send(packet.data(), packet.size());
  return r ? Fail(r) : 0;
}

int32_t PosixTransport::SetTransStatus(int32_t link, int32_t status) {
  if (status != 0 && status != 1) return Fail(kErrBadParameter);
  if (link == hx::kWifiListenerHandle) return 0;
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  std::lock_guard<std::mutex> lock(l->m);
  l->transStatus = status;
  return 0;
}

int32_t PosixTransport::SetAcceptEvent(hx::Event* event) { return impl_->reports.SetAcceptEvent(event); }

int32_t PosixTransport::SetAcceptCloseEvent(hx::Event* event) { return impl_->reports.SetCloseEvent(event); }

int32_t PosixTransport::GetWifiNewAccept(int32_t* link, char* address) {
  int32_t handle = 0;
  std::string text;
  const bool taken = impl_->reports.TakeAccept(&handle, &text);
  if (link) *link = handle;
  WriteAddress(address, text);
  return taken ? 0 : Fail(kErrUnknownHandle);
}

int32_t PosixTransport::GetWifiCloseIP(int32_t* link, char* address) {
  int32_t handle = 0;
  std::string text;
  std::shared_ptr<Link> gone;
  bool taken = false;
  {
    // Taking the report and dropping a lost connection from the table happen
    // together: a SetReadEvent on it either comes before both or fails.
    std::lock_guard<std::mutex> lock(impl_->m);
    taken = impl_->reports.TakeClose(&handle, &text, [&](int32_t h) {
      auto found = impl_->links.find(h);
      if (found != impl_->links.end() && found->second->accepted) {
        gone = found->second;
        impl_->links.erase(found);
      }
    });
  }
  if (link) *link = handle;
  WriteAddress(address, text);
  if (!taken) return Fail(kErrUnknownHandle);
  if (gone) {
    impl_->Finalize(gone, false);
    impl_->StopLoopIfIdle();
  }
  return 0;
}

void PosixTransport::SetRefusalSink(hx::RefusalSink sink) { impl_->refusalSink.store(sink); }

int32_t PosixTransport::TransStatus(int32_t link) {
  auto l = impl_->Find(link);
  if (!l) return -1;
  std::lock_guard<std::mutex> lock(l->m);
  return l->transStatus;
}

int32_t PosixTransport::LinkLevel() { return impl_->linkLevel.load(); }

}  // namespace hxt
