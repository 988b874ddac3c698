// Link life in the front: opening lines and the listener, publishing links
// (accepted ones come from the backend's I/O thread), closing them.
#include <new>

#include "hexlane/hexlane.h"
#include "transport/call_result.h"
#include "transport/front_impl.h"
#include "transport/transport.h"

namespace hxt {

// Brings links into the handle table and ends them once they have left it. A line is opened on the
// caller's thread and an accepted connection comes from the backend's I/O thread, but both pass
// through Publish, which assigns the handle, starts the I/O and makes the link findable. Finalize
// is the common way out. The life mutex spans the opening of a line or the listener up to its
// recorded state, so StopIfIdle cannot stop the backend in between.
TransportFront::Impl::Impl(std::unique_ptr<Backend> b)
    : backend(std::move(b)), nextAccepted(kFirstAcceptedHandle), nextLine(kFirstLineHandle) {
  backend->Attach(this);
}

std::shared_ptr<Link> TransportFront::Impl::Find(int32_t handle) {
  std::lock_guard<std::mutex> lock(m);
  auto it = links.find(handle);
  return it == links.end() ? nullptr : it->second;
}

bool TransportFront::Impl::HasListener() {
  std::lock_guard<std::mutex> lock(m);
  return listening == Listening::kYes;
}

void TransportFront::Impl::Refused(int32_t reason) {
  if (hx::RefusalSink sink = refusalSink.load()) sink(reason);
}

void TransportFront::Impl::StopIfIdle() {
  std::lock_guard<std::mutex> lifeLock(life);
  {
    std::lock_guard<std::mutex> lock(m);
    // A listener in kClosing still counts as present, so the backend is not told to go while
    // CloseListener is at work.
    if (!links.empty() || listening != Listening::kNo) return;
  }
  backend->OnIdle();
}

void TransportFront::Impl::Finalize(const std::shared_ptr<Link>& link, bool reportClose) {
  bool report = false;
  {
    std::lock_guard<std::mutex> lock(link->m);
    link->Finish();
    // Link::Lose sets the same flag, so a connection that was lost and then closed is reported
    // once.
    report = reportClose && link->accepted && !link->closeReported;
    link->closeReported = true;
  }
  if (!link->accepted) {
    std::lock_guard<std::mutex> lock(m);
    // Freed only after Finish has closed the line; until then another open of the same device is
    // refused.
    devicesInUse.erase(link->device);
  }
  if (report) reports.ReportClose(link->handle, link->address);
}

int32_t TransportFront::Impl::Publish(const std::shared_ptr<Link>& link, int32_t* why) {
  std::lock_guard<std::mutex> linkLock(link->m);
  std::lock_guard<std::mutex> lock(m);
  *why = kErrCannotOpen;
  // The device name is known only after the backend has opened the line, so the duplicate check
  // comes here. The newcomer is closed and the first link's entry stays.
  if (!link->accepted && devicesInUse.count(link->device)) {
    link->io.reset();
    return 0;
  }
  link->reports = &reports;
  link->handle = link->accepted ? nextAccepted++ : nextLine++;
  // Both mutexes are held, so an event that arrives at once makes the I/O thread wait in Find
  // until the link is in the table. If Start fails, the handle number is used up.
  if (!link->io->Start(*link)) {
    *why = HX_ERR_NO_MEMORY;  // the system's watch limit or memory
    link->io.reset();
    return 0;
  }
  links[link->handle] = link;
  if (link->accepted)
    reports.ReportAccept(link->handle, link->address);
  else
    devicesInUse.insert(link->device);
  return link->handle;
}

void TransportFront::Impl::Accepted(std::unique_ptr<LinkIo> io, const std::string& address) {
  std::shared_ptr<Link> link;
  try {
    link = std::make_shared<Link>();
    link->address = address;
  } catch (const std::bad_alloc&) {
    io.reset();
    Refused(HX_ERR_NO_MEMORY);
    return;
  }
  link->io = std::move(io);
  link->kind = kKindWifi;
  link->accepted = true;
  int32_t why = 0;
  if (Publish(link, &why) == 0) Refused(HX_ERR_NO_MEMORY);
}

int32_t TransportFront::Impl::OpenListener(int32_t port, int32_t bindAddress) {
  if (port < 1 || port > 65535) return Refuse(kErrBadParameter);
  std::lock_guard<std::mutex> lifeLock(life);
  {
    std::lock_guard<std::mutex> lock(m);
    if (listening != Listening::kNo) return Refuse(kErrListenerExists);
  }
  // Only this thread opens (life is held), so the state stays free meanwhile.
  if (const int32_t e = backend->OpenListener(port, bindAddress)) return Refuse(e);
  {
    std::lock_guard<std::mutex> lock(m);
    listening = Listening::kYes;
  }
  RecordLastError(0);
  return hx::kWifiListenerHandle;
}

int32_t TransportFront::Impl::CloseListener() {
  {
    std::lock_guard<std::mutex> lock(m);
    if (listening != Listening::kYes) return kErrUnknownHandle;
    // Refuses a new listener and a second close until the steps below are done.
    listening = Listening::kClosing;
  }
  backend->CloseListener();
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
  // Finalize takes each link's mutex, so the links were collected first and the table's mutex
  // released.
  for (const auto& link : connections) Finalize(link, false);
  reports.Clear(true);
  std::lock_guard<std::mutex> lock(m);
  // Set last, so that clearing the old reports cannot wipe those of a new listener.
  listening = Listening::kNo;
  return 0;
}

int32_t TransportFront::Impl::OpenLine(int32_t kind, int32_t a) {
  std::string path;
  if (kind == kKindUsb) {
    std::lock_guard<std::mutex> lock(m);
    if (!usbListed) {
      // Opening by index works without EnumUsbDev: the first open makes the list itself.
      backend->ListUsb(&usb);
      usbListed = true;
    }
    if (a < 0 || static_cast<std::size_t>(a) >= usb.size()) return Refuse(kErrBadParameter);
    path = usb[static_cast<std::size_t>(a)].path;
  } else {
    if (a < 1 || a > 256) return Refuse(kErrBadParameter);
    path = backend->SerialPath(a);
  }
  // Taken only after the table's mutex above is released, because life comes first in the lock
  // order.
  std::lock_guard<std::mutex> lifeLock(life);
  auto link = std::make_shared<Link>();
  if (const int32_t e = backend->OpenLine(path, &link->io, &link->device)) return Refuse(e);
  link->kind = kind;
  int32_t why = 0;
  const int32_t handle = Publish(link, &why);
  if (handle == 0) return Refuse(kErrCannotOpen);
  RecordLastError(0);
  return handle;
}

}  // namespace hxt
