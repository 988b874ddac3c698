// The transport's calls: each finds its link and works on it under the
// link's mutex; what differs by system is the backend's (backend.h).
#include "transport/front.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "transport/call_result.h"
#include "transport/front_impl.h"
#include "transport/transport.h"

namespace hxt {

// Turns calls on numeric handles into work on shared links. A typical call checks its arguments,
// finds the link under the table's mutex, lets that go, then takes the link's own mutex and works
// through Link or its LinkIo. A close can slip in between the two locks, which is why several
// calls test closing once they hold the second. Failures mostly go into the calling thread's
// last-error record, and many successful calls leave that record alone, so it is meaningful right
// after a failure. Closing takes the link out of the table, finishes it, then lets an idle backend
// stop.
TransportFront::TransportFront(std::unique_ptr<Backend> backend) : impl_(std::make_unique<Impl>(std::move(backend))) {}

// Links point at the reports inside impl_ and the backend calls back into it, so the links are
// finished while impl_ is still whole.
TransportFront::~TransportFront() { CloseAllLink(); }

// A handle of 0 means failure, with the reason left for GetLinkErr. For a serial kind a is the
// port number, for USB an index into the device list, and for Wi-Fi a and b are port and bind
// address.
int32_t TransportFront::OpenLink(int32_t kind, int32_t a, int32_t b, int32_t) {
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

int32_t TransportFront::SetPortParam(int32_t link, int32_t baud, int32_t dataBits, int32_t parity, int32_t stopBits,
                                     int32_t flow) {
  if (link == hx::kWifiListenerHandle) return Fail(kErrBadParameter);
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  if (l->kind != kKindSerial1 && l->kind != kKindSerial2) return Fail(kErrBadParameter);
  std::lock_guard<std::mutex> lock(l->m);
  // Find may have returned the link just before CloseLink erased it. By the time the mutex is ours
  // the link can be finished, so it is treated like an unknown handle.
  if (l->closing) return Fail(kErrUnknownHandle);
  if (l->lost) return Fail(kErrLinkLost);
  if (const int32_t e = l->io->SetParams(baud, dataBits, parity, stopBits, flow)) return Fail(e);
  return 0;
}

int32_t TransportFront::SetReadEvent(int32_t link, hx::Event* readEvent) {
  // The listener carries no data; its event is accepted and never set.
  if (link == hx::kWifiListenerHandle) return impl_->HasListener() ? 0 : Fail(kErrUnknownHandle);
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  std::lock_guard<std::mutex> lock(l->m);
  if (l->closing) return Fail(kErrUnknownHandle);
  // Waits until no wake of the old event is in flight, so the link no longer uses that event once
  // this returns. If bytes or an unseen error are already waiting, the new event is set at once.
  l->BindReadEvent(readEvent);
  return 0;
}

int32_t TransportFront::CloseLink(int32_t link) {
  if (link == hx::kWifiListenerHandle) {
    const int32_t r = impl_->CloseListener();
    impl_->StopIfIdle();
    return r ? Fail(r) : 0;
  }
  std::shared_ptr<Link> l;
  {
    std::lock_guard<std::mutex> lock(impl_->m);
    auto it = impl_->links.find(link);
    if (it == impl_->links.end()) return Fail(kErrUnknownHandle);
    l = it->second;
    // Erasing under the table's mutex decides who finishes the link: a second CloseLink on the
    // same handle finds nothing and fails.
    impl_->links.erase(it);
  }
  // Runs with the table's mutex released, because a link's mutex comes before it in the lock
  // order. An accepted connection closed here still gets a close report, unless its loss was
  // reported already.
  impl_->Finalize(l, true);
  impl_->StopIfIdle();
  return 0;
}

int32_t TransportFront::CloseAllLink() {
  // Goes first so that no new connection can enter the table after the swap below. Having no
  // listener is no failure here, so the result is ignored.
  impl_->CloseListener();
  std::map<int32_t, std::shared_ptr<Link>> all;
  {
    std::lock_guard<std::mutex> lock(impl_->m);
    all.swap(impl_->links);
  }
  for (const auto& [handle, link] : all) impl_->Finalize(link, false);
  impl_->reports.Clear(false);
  impl_->StopIfIdle();
  return 0;
}

int32_t TransportFront::GetLinkErr() { return LastError(); }

int32_t TransportFront::EnumUsbDev() {
  std::lock_guard<std::mutex> lock(impl_->m);
  // The return value is only a count, so the backend's error, or 0, goes into the last-error
  // record.
  RecordLastError(impl_->backend->ListUsb(&impl_->usb));
  // OpenLine now uses this list instead of making its own, so an index means the same device in
  // GetUsbDevName and OpenLink until the next enumeration.
  impl_->usbListed = true;
  return static_cast<int32_t>(impl_->usb.size());
}

// The length excludes the terminating zero: with names of 5 and 9 bytes it gives 9, and the buffer
// for GetUsbDevName needs 10.
int32_t TransportFront::GetUsbNameLen() {
  std::lock_guard<std::mutex> lock(impl_->m);
  std::size_t longest = 0;
  for (const auto& d : impl_->usb) longest = std::max(longest, d.name.size());
  return static_cast<int32_t>(longest);
}

int32_t TransportFront::GetUsbDevName(int32_t index, char* buffer, int32_t bufferLen) {
  std::lock_guard<std::mutex> lock(impl_->m);
  if (index < 0 || static_cast<std::size_t>(index) >= impl_->usb.size()) return Fail(kErrBadParameter);
  const std::string& name = impl_->usb[static_cast<std::size_t>(index)].name;
  if (!buffer || bufferLen <= 0 || static_cast<std::size_t>(bufferLen) <= name.size()) return Fail(kErrBadParameter);
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return 0;
}

int32_t TransportFront::SetLinkLevel(int32_t level) {
  impl_->linkLevel.store(level);
  return 0;
}

int32_t TransportFront::PurgeErrStat(int32_t link) {
  if (link == hx::kWifiListenerHandle) return 0;
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  std::lock_guard<std::mutex> lock(l->m);
  // Clears only the error record. A lost link stays lost, and later sends still fail with
  // kErrLinkLost.
  l->errCode = 0;
  l->errCommand = 0;
  l->errTaken = false;
  l->UpdateReadEvent();
  return 0;
}

// The first two bytes hold the length, low byte first: a length of 300 matches only 0x2C 0x01,
// since 44 + 256 = 300.
int32_t TransportFront::SendPacket(int32_t link, int32_t length, const uint8_t* packet, const char*, int32_t) {
  // The length field is the stream's only framing: a packet must carry its own length.
  if (!packet || length < kHeaderLen || length > kMaxPacketLen || (packet[0] | (packet[1] << 8)) != length)
    return Fail(kErrBadParameter);
  if (link == hx::kWifiListenerHandle) return Fail(kErrBadParameter);
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  std::lock_guard<std::mutex> lock(l->m);
  const int32_t r = l->Send(packet, static_cast<std::size_t>(length));
  if (r != 0) return Fail(r);
  // Only a packet that Send took is remembered, and under the same lock, so the history follows
  // the order of sending.
  l->resend.Remember(packet, static_cast<std::size_t>(length));
  return 0;
}

// Despite the name, the flag is 1 while the queue has room and 0 once Send would refuse with
// kErrBufferFull. On a false return the flag is left untouched and no error is recorded.
bool TransportFront::GetBufferFullStat(int32_t link, int32_t, int32_t, uint8_t* flag) {
  auto l = impl_->Find(link);
  if (!l) return false;
  std::lock_guard<std::mutex> lock(l->m);
  if (l->closing || l->lost) return false;
  if (flag) *flag = l->queue.size() < kSendBufferPackets ? 1 : 0;
  return true;
}

// Removes matching packets from the queue only. The resend history keeps them, so
// ResendErrorPacket can still send one. Finding no match is also a success.
int32_t TransportFront::PurgeSendBuf(int32_t link, int32_t, const uint8_t* purgeKey) {
  if (!purgeKey || link == hx::kWifiListenerHandle) return Fail(kErrBadParameter);
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  std::lock_guard<std::mutex> lock(l->m);
  // A part-written head packet is finished: cutting it would break the stream's framing.
  std::erase_if(l->queue,
                [&](const OutPacket& p) { return !p.started && MatchesAt3(p.bytes, purgeKey, hx::kPurgeKeyLen); });
  return 0;
}

int32_t TransportFront::ReadPacket(int32_t link, uint8_t* buffer, int32_t maxLength, char* address) {
  // Emptied first, so every early return leaves an empty string rather than old contents.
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
  // One call hands out at most the buffer bound.
  const std::size_t n = l->io->Take(*l, buffer, std::min(static_cast<std::size_t>(maxLength), kRecvBufferBytes));
  l->io->AfterTake(*l);
  // Comes after the take, so the event is reset only if no bytes and no unseen error remain.
  l->UpdateReadEvent();
  // The loss is recorded only when nothing was handed out, so bytes received before it reach the
  // reader first.
  if (n == 0 && l->lost) Fail(l->lossCause);
  return static_cast<int32_t>(n);
}

// The error is returned as a status and not recorded for GetLinkErr. When the result is 0, command
// is not written.
int32_t TransportFront::GetCommunErrStat(int32_t link, int32_t* command) {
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

int32_t TransportFront::ResetReadEvent(int32_t link) {
  if (link == hx::kWifiListenerHandle) return 0;
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  std::lock_guard<std::mutex> lock(l->m);
  // An error known before is marked seen; one the drop itself meets is new.
  const bool known = l->errCode != 0;
  l->io->Drop(*l);
  l->io->AfterTake(*l);
  // Stops the old error from keeping the read event set. GetCommunErrStat still returns it until
  // PurgeErrStat clears it.
  if (known) l->errTaken = true;
  l->UpdateReadEvent();
  return 0;
}

int32_t TransportFront::ResendErrorPacket(int32_t link, int32_t command, const uint8_t* resendKey) {
  if (!resendKey || link == hx::kWifiListenerHandle) return Fail(kErrBadParameter);
  // Only the low byte of command counts: 0x0131 passes with a key that starts with 0x31.
  if ((command & 0xFF) != resendKey[0]) return Fail(kErrBadParameter);
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  std::lock_guard<std::mutex> lock(l->m);
  // Tested before the history is searched, so a closed or lost link gives its own reason instead
  // of the kErrBadParameter of a packet not found.
  if (l->closing) return Fail(kErrUnknownHandle);
  if (l->lost) return Fail(kErrLinkLost);
  const std::vector<uint8_t>* found = l->resend.Find(resendKey);
  if (!found) return Fail(kErrBadParameter);
  const std::vector<uint8_t> packet = *found;  // Send may not keep a reference into the history
  // The packet joins the end of the queue like a new one, but is not remembered a second time.
  const int32_t r = l->Send(packet.data(), packet.size());
  return r ? Fail(r) : 0;
}

int32_t TransportFront::SetTransStatus(int32_t link, int32_t status) {
  if (status != 0 && status != 1) return Fail(kErrBadParameter);
  if (link == hx::kWifiListenerHandle) return 0;
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  std::lock_guard<std::mutex> lock(l->m);
  l->transStatus = status;
  return 0;
}

int32_t TransportFront::SetAcceptEvent(hx::Event* event) { return impl_->reports.SetAcceptEvent(event); }

int32_t TransportFront::SetAcceptCloseEvent(hx::Event* event) { return impl_->reports.SetCloseEvent(event); }

int32_t TransportFront::GetWifiNewAccept(int32_t* link, char* address) {
  int32_t handle = 0;
  std::string text;
  const bool taken = impl_->reports.TakeAccept(&handle, &text);
  // Both outputs are written even when no report was waiting: handle 0 and an empty address.
  if (link) *link = handle;
  WriteAddress(address, text);
  return taken ? 0 : Fail(kErrUnknownHandle);
}

int32_t TransportFront::GetWifiCloseIP(int32_t* link, char* address) {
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
      // CloseLink may have removed the connection before its report was taken; then there is
      // nothing left to finish.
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
    // Done after the table's mutex is released, since Finalize takes the link's. No report is
    // wanted, as the caller has just taken it.
    impl_->Finalize(gone, false);
    impl_->StopIfIdle();
  }
  return 0;
}

void TransportFront::SetRefusalSink(hx::RefusalSink sink) { impl_->refusalSink.store(sink); }

int32_t TransportFront::TransStatus(int32_t link) {
  auto l = impl_->Find(link);
  if (!l) return -1;
  std::lock_guard<std::mutex> lock(l->m);
  return l->transStatus;
}

int32_t TransportFront::LinkLevel() { return impl_->linkLevel.load(); }

}  // namespace hxt
