/*
 * Simulates the link layer in memory. Setup calls store scripted results and queue input, and the
 * transport calls record themselves, consume what was queued and return those results. Incoming
 * bytes wait in a link's buffer with its read event set until ReadPacket drains them and resets
 * the event. Packets sent successfully are kept per link and passed to the test's handler, which
 * can queue a reply for the same link. The recursive mutex lets these methods call each other
 * while holding it.
 */
#include "support/fake_transport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace hxtest {

using Lock = std::lock_guard<std::recursive_mutex>;

FakeTransport::FakeTransport() = default;
FakeTransport::~FakeTransport() = default;

// Takes the lock itself, so it works both from methods that already hold it and from those that do
// not, such as SetTransStatus.
void FakeTransport::Record(const std::string& fn, std::vector<int64_t> args, std::vector<uint8_t> data) {
  Lock l(m_);
  calls_.push_back({fn, std::move(args), std::move(data)});
}

// The failure is used up by one OpenLink, but the error code stays until this method or SetUsb
// replaces it.
void FakeTransport::FailNextOpen(int32_t linkErr) {
  Lock l(m_);
  failOpen_ = 1;
  linkErr_ = linkErr;
}
void FakeTransport::SetNextLink(int32_t link) {
  Lock l(m_);
  nextLink_ = link;
}
void FakeTransport::SetPortParamResult(int32_t r) {
  Lock l(m_);
  portParamResult_ = r;
}
void FakeTransport::SetReadEventResult(int32_t r) {
  Lock l(m_);
  readEventResult_ = r;
}
void FakeTransport::SetCloseLinkResult(int32_t r) {
  Lock l(m_);
  closeLinkResult_ = r;
}
void FakeTransport::QueueSendResults(std::vector<int32_t> results) {
  Lock l(m_);
  sendResults_.insert(sendResults_.end(), results.begin(), results.end());
}
void FakeTransport::SetBufferFullStat(bool usable, uint8_t flag) {
  Lock l(m_);
  bufferUsable_ = usable;
  bufferFlag_ = flag;
}
void FakeTransport::QueueResendResults(std::vector<int32_t> results) {
  Lock l(m_);
  resendResults_.insert(resendResults_.end(), results.begin(), results.end());
}
void FakeTransport::SetUsb(int32_t count, int32_t nameLen, int32_t linkErr) {
  Lock l(m_);
  usbCount_ = count;
  usbNameLen_ = nameLen;
  linkErr_ = linkErr;
}
void FakeTransport::OnSend(std::function<void(int32_t, const std::vector<uint8_t>&)> handler) {
  Lock l(m_);
  onSend_ = std::move(handler);
}

// Quiet holds back only the setting of events; resets still happen.
void FakeTransport::Signal(hx::Event* event) {
  if (!quiet_) event->Set();
}

// Turning quiet off sets no event for input queued meanwhile. The next Receive or SetReadEvent on
// that link does.
void FakeTransport::SetQuiet(bool quiet) {
  Lock l(m_);
  quiet_ = quiet;
}

// Creates the link's entry if needed, so bytes can arrive before a read event is attached. The
// sender address is replaced even by an empty one, unlike in ReceiveReads.
void FakeTransport::Receive(int32_t link, const std::vector<uint8_t>& bytes, const std::string& from) {
  Lock l(m_);
  Link& k = links_[link];
  k.rx.insert(k.rx.end(), bytes.begin(), bytes.end());
  k.rxFrom = from;
  if (k.readEvent) Signal(k.readEvent);
}

void FakeTransport::ReceiveReads(int32_t link, const std::vector<std::vector<uint8_t>>& reads,
                                 const std::string& from) {
  Lock l(m_);
  Link& k = links_[link];
  if (!from.empty()) k.rxFrom = from;
  // The bounds must cover the front of rx before new ones are added. With 5 bytes waiting and
  // bounds of 2, a bound of 3 is added first; otherwise the first new bound would cut up old
  // bytes.
  size_t bounded = 0;
  for (size_t b : k.bounds) bounded += b;
  if (k.rx.size() > bounded) k.bounds.push_back(k.rx.size() - bounded);  // earlier bytes: one read
  for (const auto& r : reads) {
    // A bound of 0 would make ReadPacket return 0 while bytes are still waiting.
    if (r.empty()) continue;
    k.rx.insert(k.rx.end(), r.begin(), r.end());
    k.bounds.push_back(r.size());
  }
  if (k.readEvent && !k.rx.empty()) Signal(k.readEvent);
}

size_t FakeTransport::Unread(int32_t link) {
  Lock l(m_);
  return links_[link].rx.size();
}

// Also drops the link's sent packets, pending errors and read event pointer.
void FakeTransport::ForgetLink(int32_t link) {
  Lock l(m_);
  links_.erase(link);
}

void FakeTransport::SetReadChunk(int32_t n) {
  Lock l(m_);
  readChunk_ = n;
}

void FakeTransport::InjectCommError(int32_t link, int32_t error, int32_t command) {
  Lock l(m_);
  Link& k = links_[link];
  k.commErrors.push_back({error, command});
  if (k.readEvent) Signal(k.readEvent);
}

void FakeTransport::OnPurgeErrStat(std::function<void(int32_t link)> handler) {
  Lock l(m_);
  onPurgeErrStat_ = std::move(handler);
}

// The report waits in the queue if no event is attached yet; SetAcceptEvent then signals it. The
// link's entry is made when the report is taken.
void FakeTransport::Accept(int32_t link, const std::string& address) {
  Lock l(m_);
  accepts_.push_back({link, address});
  if (acceptEvent_) Signal(acceptEvent_);
}

void FakeTransport::CloseConnection(int32_t link, const std::string& address) {
  Lock l(m_);
  closes_.push_back({link, address});
  if (closeEvent_) Signal(closeEvent_);
}

std::vector<Call> FakeTransport::Calls() {
  Lock l(m_);
  return calls_;
}
int32_t FakeTransport::Count(const std::string& fn) {
  Lock l(m_);
  return static_cast<int32_t>(std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.fn == fn; }));
}
std::vector<std::vector<uint8_t>> FakeTransport::Sent(int32_t link) {
  Lock l(m_);
  return links_[link].sent;
}
hx::Event* FakeTransport::ReadEvent(int32_t link) {
  Lock l(m_);
  return links_[link].readEvent;
}
void FakeTransport::ClearCalls() {
  Lock l(m_);
  calls_.clear();
}

// Recorded before the failure check, so failed attempts count too.
int32_t FakeTransport::OpenLink(int32_t kind, int32_t a, int32_t b, int32_t c) {
  Lock l(m_);
  Record("OpenLink", {kind, a, b, c});
  if (failOpen_) {
    failOpen_ = 0;
    return 0;
  }
  // Kind 3 gets the fixed listener handle and leaves the numbering of other links untouched.
  const int32_t link = kind == 3 ? hx::kWifiListenerHandle : nextLink_++;
  // A reused handle starts empty: bytes, errors and sent packets left under it are dropped.
  links_[link] = Link{};
  return link;
}
int32_t FakeTransport::SetPortParam(int32_t link, int32_t baud, int32_t dataBits, int32_t parity, int32_t stopBits,
                                    int32_t flow) {
  Lock l(m_);
  Record("SetPortParam", {link, baud, dataBits, parity, stopBits, flow});
  return portParamResult_;
}
int32_t FakeTransport::SetReadEvent(int32_t link, hx::Event* readEvent) {
  Lock l(m_);
  Record("SetReadEvent", {link});
  // A scripted failure repeats until it is changed, and leaves the previously attached event in
  // place.
  if (readEventResult_) return readEventResult_;
  Link& k = links_[link];
  k.readEvent = readEvent;
  // Input may have come before the event was attached; without this, nothing would wake the reader
  // for it.
  if (!k.rx.empty() || !k.commErrors.empty()) Signal(readEvent);
  return 0;
}
int32_t FakeTransport::CloseLink(int32_t link) {
  Lock l(m_);
  Record("CloseLink", {link});
  if (closeLinkResult_) return closeLinkResult_;
  // Later input must not touch an event whose owner has closed the link. The rest of the entry
  // stays, so Sent still works after closing.
  links_[link].readEvent = nullptr;
  if (link == hx::kWifiListenerHandle) {
    // Like the real listener: its reports not yet taken go with it.
    accepts_.clear();
    closes_.clear();
  }
  return 0;
}
// Ignores the scripted CloseLink result and keeps the queued accept and close reports.
int32_t FakeTransport::CloseAllLink() {
  Lock l(m_);
  Record("CloseAllLink", {});
  for (auto& [id, k] : links_) k.readEvent = nullptr;
  return 0;
}
int32_t FakeTransport::GetLinkErr() {
  Lock l(m_);
  Record("GetLinkErr", {});
  return linkErr_;
}
int32_t FakeTransport::EnumUsbDev() {
  Lock l(m_);
  Record("EnumUsbDev", {});
  return usbCount_;
}
int32_t FakeTransport::GetUsbNameLen() {
  Lock l(m_);
  Record("GetUsbNameLen", {});
  return usbNameLen_;
}
int32_t FakeTransport::GetUsbDevName(int32_t index, char* buffer, int32_t bufferLen) {
  Lock l(m_);
  Record("GetUsbDevName", {index, bufferLen});
  // With a count of 2, indexes 0 and 1 give "usb-0" and "usb-1"; a name too long for the buffer is
  // cut.
  if (index < 0 || index >= usbCount_) return 2502;
  std::snprintf(buffer, static_cast<size_t>(bufferLen), "usb-%d", index);
  return 0;
}
int32_t FakeTransport::SetLinkLevel(int32_t level) {
  Lock l(m_);
  Record("SetLinkLevel", {level});
  return level * 10;
}
int32_t FakeTransport::PurgeErrStat(int32_t link) {
  Record("PurgeErrStat", {link});
  if (onPurgeErrStat_) onPurgeErrStat_(link);
  return 0;
}
int32_t FakeTransport::SendPacket(int32_t link, int32_t length, const uint8_t* packet, const char* text,
                                  int32_t channel) {
  std::vector<uint8_t> bytes(packet, packet + length);
  // The handler is copied under the lock but run after this method releases it, so a slow handler
  // does not hold up other threads using the fake.
  std::function<void(int32_t, const std::vector<uint8_t>&)> handler;
  int32_t result = 0;
  {
    Lock l(m_);
    // Only whether the text is non-empty is recorded, as 1 or 0.
    Record("SendPacket", {link, length, channel, text && *text ? 1 : 0}, bytes);
    if (!sendResults_.empty()) {
      result = sendResults_.front();
      sendResults_.pop_front();
    }
    // A packet with a scripted error appears in Calls but not in Sent, and gets no answer.
    if (result == 0) {
      links_[link].sent.push_back(bytes);
      handler = onSend_;
    }
  }
  if (handler) handler(link, bytes);
  return result;
}
bool FakeTransport::GetBufferFullStat(int32_t link, int32_t channel, int32_t length, uint8_t* flag) {
  Lock l(m_);
  Record("GetBufferFullStat", {link, channel, length});
  *flag = bufferFlag_;
  return bufferUsable_;
}
int32_t FakeTransport::PurgeSendBuf(int32_t link, int32_t channel, const uint8_t* purgeKey) {
  Record("PurgeSendBuf", {link, channel}, std::vector<uint8_t>(purgeKey, purgeKey + hx::kPurgeKeyLen));
  return 0;
}
int32_t FakeTransport::ReadPacket(int32_t link, uint8_t* buffer, int32_t maxLength, char* address) {
  Lock l(m_);
  Link& k = links_[link];
  // A negative maxLength becomes 0 instead of a huge unsigned size. The chunk limit and the front
  // bound can then only lower n.
  size_t n = std::min(k.rx.size(), static_cast<size_t>(std::max(maxLength, 0)));
  if (readChunk_ > 0) n = std::min(n, static_cast<size_t>(readChunk_));
  if (!k.bounds.empty()) {
    // A read larger than the caller's limit is spread over several calls but never joined to the
    // next. Bounds 4 and 6 with maxLength 3 give 3, 1, 3, 3.
    n = std::min(n, k.bounds.front());
    k.bounds.front() -= n;
    if (k.bounds.front() == 0) k.bounds.pop_front();
  }
  std::copy_n(k.rx.begin(), n, buffer);
  k.rx.erase(k.rx.begin(), k.rx.begin() + static_cast<std::ptrdiff_t>(n));
  if (address) {
    std::memset(address, 0, hx::kAddressLen);
    std::strncpy(address, k.rxFrom.c_str(), hx::kAddressLen - 1);
  }
  // The event stays set while bytes or errors remain. Checking under the lock keeps a Receive on
  // another thread from having its signal wiped.
  if (k.rx.empty() && k.commErrors.empty() && k.readEvent) k.readEvent->Reset();
  return static_cast<int32_t>(n);
}
int32_t FakeTransport::GetCommunErrStat(int32_t link, int32_t* command) {
  Lock l(m_);
  Link& k = links_[link];
  // Without an error, command is left unwritten. Taking the last error does not reset the event;
  // the next ReadPacket that leaves the buffer empty does.
  if (k.commErrors.empty()) return 0;
  auto [err, code] = k.commErrors.front();
  k.commErrors.pop_front();
  *command = code;
  return err;
}
int32_t FakeTransport::ResetReadEvent(int32_t link) {
  Lock l(m_);
  Record("ResetReadEvent", {link});
  Link& k = links_[link];
  k.rx.clear();
  // Bounds describe bytes in rx, so both must be cleared together. Pending errors survive and keep
  // the event set.
  k.bounds.clear();
  if (k.readEvent && k.commErrors.empty()) k.readEvent->Reset();
  return 0;
}
int32_t FakeTransport::ResendErrorPacket(int32_t link, int32_t command, const uint8_t* resendKey) {
  Lock l(m_);
  Record("ResendErrorPacket", {link, command}, std::vector<uint8_t>(resendKey, resendKey + hx::kResendKeyLen));
  if (resendResults_.empty()) return 0;
  const int32_t r = resendResults_.front();
  resendResults_.pop_front();
  return r;
}
int32_t FakeTransport::SetTransStatus(int32_t link, int32_t status) {
  Record("SetTransStatus", {link, status});
  return 0;
}
int32_t FakeTransport::SetAcceptEvent(hx::Event* event) {
  Lock l(m_);
  Record("SetAcceptEvent", {});
  acceptEvent_ = event;
  if (event && !accepts_.empty()) Signal(event);
  return 0;
}
int32_t FakeTransport::SetAcceptCloseEvent(hx::Event* event) {
  Lock l(m_);
  Record("SetAcceptCloseEvent", {});
  closeEvent_ = event;
  if (event && !closes_.empty()) Signal(event);
  return 0;
}
int32_t FakeTransport::GetWifiNewAccept(int32_t* link, char* address) {
  Lock l(m_);
  // With nothing queued, neither output is written.
  if (accepts_.empty()) return 2506;
  auto [h, a] = accepts_.front();
  accepts_.pop_front();
  *link = h;
  std::memset(address, 0, hx::kAddressLen);
  std::strncpy(address, a.c_str(), hx::kAddressLen - 1);
  // Keeps an existing entry, so bytes queued for the link before its accept was taken are not
  // lost.
  links_.try_emplace(h);
  // Signals again while reports remain, for a waiter that takes one per wake-up.
  if (!accepts_.empty() && acceptEvent_) Signal(acceptEvent_);
  return 0;
}
// Takes only the report; the link's entry and its unread bytes stay.
int32_t FakeTransport::GetWifiCloseIP(int32_t* link, char* address) {
  Lock l(m_);
  if (closes_.empty()) return 2506;
  auto [h, a] = closes_.front();
  closes_.pop_front();
  *link = h;
  std::memset(address, 0, hx::kAddressLen);
  std::strncpy(address, a.c_str(), hx::kAddressLen - 1);
  if (!closes_.empty() && closeEvent_) Signal(closeEvent_);
  return 0;
}

}  // namespace hxtest
