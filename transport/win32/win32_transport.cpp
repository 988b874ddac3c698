// The Windows transport: Winsock TCP for WiFi terminals, COM ports for serial
// and USB serial lines, with the same handles, codes, buffers and reports as
// the POSIX transport.
#include "transport/win32/win32_transport.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <memory>
#include <vector>

#include "platform/thread.h"
#include "transport/call_result.h"
#include "transport/resend_history.h"
#include "transport/transport.h"
#include "transport/wifi_reports.h"
#include "transport/win32/comm.h"

namespace hxt {

namespace {

// A link's I/O thread keeps one overlapped read outstanding (while there is
// room for what arrives) and one overlapped write of the head of its send
// queue, and waits on their completion events and a wake-up event.
struct Io {
  OVERLAPPED ov{};
  bool pending = false;
  std::vector<uint8_t> buf;
  Io() { ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~Io() {
    if (ov.hEvent) CloseHandle(ov.hEvent);
  }
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;
};

struct OutPacket {
  std::vector<uint8_t> bytes;
  std::size_t offset = 0;  // bytes already written
  bool started = false;    // handed to a write: no longer purged
};

struct Link {
  // Fixed before the link is published.
  int32_t handle = 0;
  int32_t kind = 0;
  bool accepted = false;
  std::string address;  // peer of an accepted connection
  std::string device;

  std::mutex m;  // everything below
  SOCKET sock = INVALID_SOCKET;
  HANDLE com = INVALID_HANDLE_VALUE;
  HANDLE wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // auto-reset
  Io rd, wr;
  bool closing = false;
  bool lost = false;
  int32_t lossCause = 0;
  int32_t errCode = 0;
  int32_t errCommand = 0;
  bool errTaken = false;  // the receiver has reset its read state after seeing the error
  bool closeReported = false;
  std::deque<OutPacket> queue;
  ResendHistory resend;                 // sent packets kept for resends
  std::deque<std::vector<uint8_t>> rx;  // one piece per completed read
  std::size_t rxHead = 0;               // bytes of rx.front() already taken
  std::size_t rxBytes = 0;
  bool rxPaused = false;  // buffer was full: reading resumes once half of it is taken
  hx::Event* readEvent = nullptr;
  int32_t transStatus = 0;
  std::unique_ptr<hx::Thread> io;

  ~Link() {
    CloseDevice();
    if (wake) CloseHandle(wake);
  }

  bool Usable() const { return wake && rd.ov.hEvent && wr.ov.hEvent; }

  void CloseDevice() {
    if (sock != INVALID_SOCKET) closesocket(sock);
    sock = INVALID_SOCKET;
    if (com != INVALID_HANDLE_VALUE) CloseHandle(com);
    com = INVALID_HANDLE_VALUE;
  }

  std::size_t RxAvail() const { return rxBytes; }
  bool ErrorWaiting() const { return errCode != 0 && !errTaken; }
  bool Waiting() const { return RxAvail() > 0 || ErrorWaiting(); }

  void UpdateReadEvent() {
    if (!readEvent) return;
    if (Waiting())
      readEvent->Set();
    else
      readEvent->Reset();
  }

  void Lose(int32_t cause) {
    if (lost) return;
    lost = true;
    lossCause = cause;
    errCode = kErrLinkLost;
    errCommand = kLinkErrorCommand;
    errTaken = false;
    queue.clear();
    UpdateReadEvent();
    SetEvent(wake);
  }

  // Starts an overlapped read or write; false when it failed at once.
  bool Start(Io& io, bool write, uint8_t* p, DWORD n) {
    ResetEvent(io.ov.hEvent);
    bool ok;
    if (sock != INVALID_SOCKET) {
      WSABUF b{n, reinterpret_cast<char*>(p)};
      DWORD flags = 0;
      const int r = write ? WSASend(sock, &b, 1, nullptr, 0, &io.ov, nullptr)
                          : WSARecv(sock, &b, 1, nullptr, &flags, &io.ov, nullptr);
      ok = r == 0 || WSAGetLastError() == WSA_IO_PENDING;
    } else {
      const BOOL r = write ? WriteFile(com, p, n, nullptr, &io.ov) : ReadFile(com, p, n, nullptr, &io.ov);
      ok = r || GetLastError() == ERROR_IO_PENDING;
    }
    io.pending = ok;
    return ok;
  }

  // 1 finished (bytes in *n), 0 still running, -1 failed.
  int Finish(Io& io, DWORD* n, bool wait) {
    BOOL ok;
    if (sock != INVALID_SOCKET) {
      DWORD flags = 0;
      ok = WSAGetOverlappedResult(sock, &io.ov, n, wait ? TRUE : FALSE, &flags);
      if (!ok && WSAGetLastError() == WSA_IO_INCOMPLETE) return 0;
    } else {
      ok = GetOverlappedResult(com, &io.ov, n, wait ? TRUE : FALSE);
      if (!ok && GetLastError() == ERROR_IO_INCOMPLETE) return 0;
    }
    io.pending = false;
    return ok ? 1 : -1;
  }

  void StartRead() {
    if (rd.pending || rxPaused || lost) return;
    const std::size_t room = std::min<std::size_t>(64 * 1024, kRecvBufferBytes - RxAvail());
    rd.buf.resize(room);
    if (!Start(rd, false, rd.buf.data(), static_cast<DWORD>(room))) Lose(kErrReadFailed);
  }

  void StartWrite() {
    if (wr.pending || queue.empty() || lost) return;
    OutPacket& head = queue.front();
    head.started = true;
    wr.buf.assign(head.bytes.begin() + static_cast<std::ptrdiff_t>(head.offset), head.bytes.end());
    if (!Start(wr, true, wr.buf.data(), static_cast<DWORD>(wr.buf.size()))) Lose(kErrWriteFailed);
  }

  void ReadDone(int r, DWORD n) {
    if (r < 0) {
      // A reset connection is a loss like a close.
      const int e = sock != INVALID_SOCKET ? WSAGetLastError() : 0;
      Lose(e == WSAECONNRESET || e == WSAECONNABORTED ? kErrLinkLost : kErrReadFailed);
    } else if (n > 0) {
      Append(rd.buf.data(), n);
      UpdateReadEvent();
    } else if (sock != INVALID_SOCKET) {
      Lose(kErrLinkLost);  // orderly close by the peer
    }                      // a COM port's read that timed out with nothing: read again
  }

  void WriteDone(int r, DWORD n) {
    if (r < 0 || queue.empty()) {
      if (r < 0) Lose(kErrWriteFailed);
      return;
    }
    OutPacket& head = queue.front();
    head.offset += n;
    if (head.offset >= head.bytes.size()) queue.pop_front();
  }

  // Queues the packet for the I/O thread.
  int32_t Send(const uint8_t* p, std::size_t n) {
    if (closing) return kErrUnknownHandle;
    if (lost) return kErrLinkLost;
    if (queue.size() >= kSendBufferPackets) return kErrBufferFull;
    queue.push_back({std::vector<uint8_t>(p, p + n), 0, false});
    SetEvent(wake);
    return 0;
  }

  void Append(const uint8_t* p, std::size_t n) {
    // Small reads join the last piece, so a trickle of tiny segments cannot pile up pieces.
    if (!rx.empty() && rx.back().size() < 16 * 1024)
      rx.back().insert(rx.back().end(), p, p + n);
    else
      rx.emplace_back(p, p + n);
    rxBytes += n;
    if (rxBytes >= kRecvBufferBytes) rxPaused = true;
  }

  // Copies up to n waiting bytes out; returns how many.
  std::size_t Take(uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n && !rx.empty()) {
      const std::vector<uint8_t>& piece = rx.front();
      const std::size_t k = std::min(n - done, piece.size() - rxHead);
      std::memcpy(out + done, piece.data() + rxHead, k);
      done += k;
      rxHead += k;
      if (rxHead == piece.size()) {
        rx.pop_front();
        rxHead = 0;
      }
    }
    rxBytes -= done;
    return done;
  }

  // After bytes were taken: a paused reader goes on once there is room for long reads.
  void ResumeIfRoom() {
    if (rxPaused && rxBytes <= kRecvBufferBytes / 2) {
      rxPaused = false;
      SetEvent(wake);
    }
  }

  void DropReceived() {
    rx.clear();
    rxHead = 0;
    rxBytes = 0;
  }
};

struct Listener {
  SOCKET sock = INVALID_SOCKET;
  HANDLE acceptReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::unique_ptr<hx::Thread> thread;
  std::atomic<bool> closing{false};
  ~Listener() {
    if (sock != INVALID_SOCKET) closesocket(sock);
    if (acceptReady) CloseHandle(acceptReady);
    if (wake) CloseHandle(wake);
  }
};

}  // namespace

struct Win32Transport::Impl {
  std::mutex m;  // links, listener, handle counters, devices, USB list
  std::map<int32_t, std::shared_ptr<Link>> links;
  std::shared_ptr<Listener> listener;  // from its open until its close has finished
  int32_t nextAccepted = kFirstAcceptedHandle;
  int32_t nextLine = kFirstLineHandle;
  std::set<std::string> devicesInUse;
  std::vector<comm::UsbDevice> usb;
  bool usbListed = false;
  std::atomic<int32_t> linkLevel{0};
  bool sockets = false;

  WifiReports reports;

  // Lock order: a link's mutex, then m, then the reports' mutex. Nothing
  // holding m or the reports' mutex takes a link's mutex.

  std::shared_ptr<Link> Find(int32_t handle) {
    std::lock_guard<std::mutex> lock(m);
    auto it = links.find(handle);
    return it == links.end() ? nullptr : it->second;
  }

  bool HasListener() {
    std::lock_guard<std::mutex> lock(m);
    return listener && !listener->closing;
  }

  // ---- link life ----

  void IoLoop(Link* link) {
    for (;;) {
      HANDLE waits[3];
      DWORD n = 0;
      {
        std::lock_guard<std::mutex> lock(link->m);
        if (link->closing || link->lost) break;
        link->StartRead();
        link->StartWrite();
        if (link->lost) break;
        waits[n++] = link->wake;
        if (link->rd.pending) waits[n++] = link->rd.ov.hEvent;
        if (link->wr.pending) waits[n++] = link->wr.ov.hEvent;
      }
      WaitForMultipleObjects(n, waits, FALSE, INFINITE);
      std::lock_guard<std::mutex> lock(link->m);
      if (link->closing) break;
      DWORD bytes = 0;
      if (link->rd.pending) {
        const int r = link->Finish(link->rd, &bytes, false);
        if (r != 0) link->ReadDone(r, bytes);
      }
      if (link->wr.pending && !link->lost) {
        const int r = link->Finish(link->wr, &bytes, false);
        if (r != 0) link->WriteDone(r, bytes);
      }
      if (link->lost) break;
    }
    bool report = false;
    int32_t handle = 0;
    std::string address;
    {
      std::lock_guard<std::mutex> lock(link->m);
      // Nothing may be left running into the buffers: cancel and wait.
      HANDLE h = link->sock != INVALID_SOCKET ? reinterpret_cast<HANDLE>(link->sock) : link->com;
      DWORD bytes = 0;
      for (Io* io : {&link->rd, &link->wr}) {
        if (!io->pending) continue;
        CancelIoEx(h, &io->ov);
        link->Finish(*io, &bytes, true);
      }
      if (link->lost) {
        link->CloseDevice();
        if (link->accepted && !link->closing && !link->closeReported) {
          link->closeReported = true;
          report = true;
          handle = link->handle;
          address = link->address;
        }
      }
    }
    if (report) reports.ReportClose(handle, address);
  }

  // Ends the link's thread and closes its handles; the caller has removed it from the table.
  void Finalize(const std::shared_ptr<Link>& link, bool reportClose) {
    std::unique_ptr<hx::Thread> io;
    {
      std::lock_guard<std::mutex> lock(link->m);
      link->closing = true;
      SetEvent(link->wake);
      io = std::move(link->io);
    }
    if (io) io->Join();
    bool report = false;
    {
      std::lock_guard<std::mutex> lock(link->m);
      link->CloseDevice();
      link->readEvent = nullptr;
      link->queue.clear();
      link->DropReceived();
      report = reportClose && link->accepted && !link->closeReported;
      link->closeReported = true;
    }
    if (!link->accepted) {
      std::lock_guard<std::mutex> lock(m);
      devicesInUse.erase(link->device);
    }
    if (report) reports.ReportClose(link->handle, link->address);
  }

  // Publishes a link whose device is open: starts its thread, gives it a handle.
  // Returns the handle, or 0 when it cannot be used (its device is closed).
  int32_t Publish(const std::shared_ptr<Link>& link) {
    std::unique_lock<std::mutex> linkLock(link->m);  // the new thread waits for the link to be complete
    std::lock_guard<std::mutex> lock(m);
    if (!link->Usable() || (!link->accepted && devicesInUse.count(link->device))) {
      link->CloseDevice();
      return 0;
    }
    link->io = hx::Thread::Start([this, raw = link.get()] { IoLoop(raw); });
    if (!link->io) {
      link->CloseDevice();
      return 0;
    }
    link->handle = link->accepted ? nextAccepted++ : nextLine++;
    links[link->handle] = link;
    if (!link->accepted) devicesInUse.insert(link->device);
    if (link->accepted) reports.ReportAccept(link->handle, link->address);
    return link->handle;
  }

  void AddAccepted(SOCKET s, const sockaddr_in& peer) {
    // The listener's event selection is inherited: undo it, back to a plain socket.
    WSAEventSelect(s, nullptr, 0);
    u_long blocking = 0;
    ioctlsocket(s, FIONBIO, &blocking);
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    auto link = std::make_shared<Link>();
    link->kind = kKindWifi;
    link->accepted = true;
    link->address = text;
    link->sock = s;
    Publish(link);
  }

  void AcceptLoop(Listener* ls) {
    bool backoff = false;
    while (!ls->closing.load()) {
      HANDLE waits[2] = {ls->acceptReady, ls->wake};
      WaitForMultipleObjects(2, waits, FALSE, backoff ? 100 : INFINITE);
      if (ls->closing.load()) break;
      WSANETWORKEVENTS ne{};
      WSAEnumNetworkEvents(ls->sock, ls->acceptReady, &ne);  // resets acceptReady
      backoff = false;
      // A bounded batch per wake-up, so a flood of connections cannot keep a close waiting.
      for (int batch = 0; batch < 64 && !ls->closing.load(); ++batch) {
        sockaddr_in peer{};
        int len = sizeof peer;
        const SOCKET s = accept(ls->sock, reinterpret_cast<sockaddr*>(&peer), &len);
        if (s == INVALID_SOCKET) {
          const int e = WSAGetLastError();
          if (e == WSAEINTR || e == WSAECONNRESET) continue;
          // Out of sockets or memory: the pending connection waits and is tried again shortly.
          if (e != WSAEWOULDBLOCK) backoff = true;
          break;
        }
        AddAccepted(s, peer);
      }
    }
  }

  int32_t OpenListener(int32_t port, int32_t bindAddress) {
    if (port < 1 || port > 65535) return Refuse(kErrBadParameter);
    if (!sockets) return Refuse(kErrCannotOpen);
    std::lock_guard<std::mutex> lock(m);
    if (listener) return Refuse(kErrListenerExists);
    auto ls = std::make_shared<Listener>();
    ls->sock =
        WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (ls->sock == INVALID_SOCKET || !ls->acceptReady || !ls->wake) return Refuse(kErrCannotOpen);
    // Another program's socket on the port must make the open fail, as on POSIX.
    const BOOL one = TRUE;
    setsockopt(ls->sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(static_cast<uint32_t>(bindAddress));
    if (bind(ls->sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || listen(ls->sock, SOMAXCONN) != 0 ||
        WSAEventSelect(ls->sock, ls->acceptReady, FD_ACCEPT) != 0)
      return Refuse(kErrCannotOpen);
    ls->thread = hx::Thread::Start([this, raw = ls.get()] { AcceptLoop(raw); });
    if (!ls->thread) return Refuse(kErrCannotOpen);
    listener = ls;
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
      ls->closing = true;
    }
    SetEvent(ls->wake);
    ls->thread->Join();
    closesocket(ls->sock);
    ls->sock = INVALID_SOCKET;
    std::vector<std::shared_ptr<Link>> connections;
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
        comm::ListUsb(&usb);
        usbListed = true;
      }
      if (a < 0 || static_cast<std::size_t>(a) >= usb.size()) return Refuse(kErrBadParameter);
      path = usb[static_cast<std::size_t>(a)].path;
    } else {
      if (a < 1 || a > 256) return Refuse(kErrBadParameter);
      path = comm::SerialPath(a);
    }
    comm::Opened opened;
    if (const int32_t e = comm::OpenRaw(path, &opened)) return Refuse(e);
    auto link = std::make_shared<Link>();
    link->kind = kind;
    link->com = opened.handle;
    link->device = opened.device;
    const int32_t handle = Publish(link);
    if (handle == 0) return Refuse(kErrCannotOpen);
    RecordLastError(0);
    return handle;
  }
};

Win32Transport::Win32Transport() : impl_(std::make_unique<Impl>()) {
  WSADATA data;
  impl_->sockets = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

Win32Transport::~Win32Transport() {
  CloseAllLink();
  if (impl_->sockets) WSACleanup();
}

int32_t Win32Transport::OpenLink(int32_t kind, int32_t a, int32_t b, int32_t) {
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

int32_t Win32Transport::SetPortParam(int32_t link, int32_t baud, int32_t dataBits, int32_t parity, int32_t stopBits,
                                     int32_t flow) {
  if (link == hx::kWifiListenerHandle) return Fail(kErrBadParameter);
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  if (l->kind != kKindSerial1 && l->kind != kKindSerial2) return Fail(kErrBadParameter);
  std::lock_guard<std::mutex> lock(l->m);
  if (l->closing) return Fail(kErrUnknownHandle);
  if (l->lost) return Fail(kErrLinkLost);
  if (const int32_t e = comm::ApplyParams(l->com, baud, dataBits, parity, stopBits, flow)) return Fail(e);
  return 0;
}

int32_t Win32Transport::SetReadEvent(int32_t link, hx::Event* readEvent) {
  // The listener carries no data; its event is accepted and never set.
  if (link == hx::kWifiListenerHandle) return impl_->HasListener() ? 0 : Fail(kErrUnknownHandle);
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  std::lock_guard<std::mutex> lock(l->m);
  if (l->closing) return Fail(kErrUnknownHandle);
  l->readEvent = readEvent;
  if (readEvent && l->Waiting()) readEvent->Set();
  return 0;
}

int32_t Win32Transport::CloseLink(int32_t link) {
  if (link == hx::kWifiListenerHandle) {
    const int32_t r = impl_->CloseListener();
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
  return 0;
}

int32_t Win32Transport::CloseAllLink() {
  impl_->CloseListener();
  std::map<int32_t, std::shared_ptr<Link>> all;
  {
    std::lock_guard<std::mutex> lock(impl_->m);
    all.swap(impl_->links);
  }
  for (const auto& [handle, link] : all) impl_->Finalize(link, false);
  impl_->reports.Clear(false);
  return 0;
}

int32_t Win32Transport::GetLinkErr() { return LastError(); }

int32_t Win32Transport::EnumUsbDev() {
  std::lock_guard<std::mutex> lock(impl_->m);
  RecordLastError(comm::ListUsb(&impl_->usb));
  impl_->usbListed = true;
  return static_cast<int32_t>(impl_->usb.size());
}

int32_t Win32Transport::GetUsbNameLen() {
  std::lock_guard<std::mutex> lock(impl_->m);
  std::size_t longest = 0;
  for (const auto& d : impl_->usb) longest = std::max(longest, d.name.size());
  return static_cast<int32_t>(longest);
}

int32_t Win32Transport::GetUsbDevName(int32_t index, char* buffer, int32_t bufferLen) {
  std::lock_guard<std::mutex> lock(impl_->m);
  if (index < 0 || static_cast<std::size_t>(index) >= impl_->usb.size()) return Fail(kErrBadParameter);
  const std::string& name = impl_->usb[static_cast<std::size_t>(index)].name;
  if (!buffer || bufferLen <= 0 || static_cast<std::size_t>(bufferLen) <= name.size()) return Fail(kErrBadParameter);
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return 0;
}

int32_t Win32Transport::SetLinkLevel(int32_t level) {
  impl_->linkLevel.store(level);
  return 0;
}

int32_t Win32Transport::PurgeErrStat(int32_t link) {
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

int32_t Win32Transport::SendPacket(int32_t link, int32_t length, const uint8_t* packet, const char*, int32_t) {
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

bool Win32Transport::GetBufferFullStat(int32_t link, int32_t, int32_t, uint8_t* flag) {
  auto l = impl_->Find(link);
  if (!l) return false;
  std::lock_guard<std::mutex> lock(l->m);
  if (l->closing || l->lost) return false;
  if (flag) *flag = l->queue.size() < kSendBufferPackets ? 1 : 0;
  return true;
}

int32_t Win32Transport::PurgeSendBuf(int32_t link, int32_t, const uint8_t* purgeKey) {
  if (!purgeKey || link == hx::kWifiListenerHandle) return Fail(kErrBadParameter);
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  std::lock_guard<std::mutex> lock(l->m);
  // A part-written head packet is finished: cutting it would break the stream's framing.
  std::erase_if(l->queue,
                [&](const OutPacket& p) { return !p.started && MatchesAt3(p.bytes, purgeKey, hx::kPurgeKeyLen); });
  return 0;
}

int32_t Win32Transport::ReadPacket(int32_t link, uint8_t* buffer, int32_t maxLength, char* address) {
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
  const std::size_t n = l->Take(buffer, static_cast<std::size_t>(maxLength));
  l->ResumeIfRoom();
  l->UpdateReadEvent();
  if (n == 0 && l->lost) Fail(l->lossCause);
  return static_cast<int32_t>(n);
}

int32_t Win32Transport::GetCommunErrStat(int32_t link, int32_t* command) {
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

int32_t Win32Transport::ResetReadEvent(int32_t link) {
  if (link == hx::kWifiListenerHandle) return 0;
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  std::lock_guard<std::mutex> lock(l->m);
  l->DropReceived();
  if (l->errCode != 0) l->errTaken = true;
  l->ResumeIfRoom();
  l->UpdateReadEvent();
  return 0;
}

int32_t Win32Transport::ResendErrorPacket(int32_t link, int32_t command, const uint8_t* resendKey) {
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

int32_t Win32Transport::SetTransStatus(int32_t link, int32_t status) {
  if (status != 0 && status != 1) return Fail(kErrBadParameter);
  if (link == hx::kWifiListenerHandle) return 0;
  auto l = impl_->Find(link);
  if (!l) return Fail(kErrUnknownHandle);
  std::lock_guard<std::mutex> lock(l->m);
  l->transStatus = status;
  return 0;
}

int32_t Win32Transport::SetAcceptEvent(hx::Event* event) { return impl_->reports.SetAcceptEvent(event); }

int32_t Win32Transport::SetAcceptCloseEvent(hx::Event* event) { return impl_->reports.SetCloseEvent(event); }

int32_t Win32Transport::GetWifiNewAccept(int32_t* link, char* address) {
  int32_t handle = 0;
  std::string text;
  const bool taken = impl_->reports.TakeAccept(&handle, &text);
  if (link) *link = handle;
  WriteAddress(address, text);
  return taken ? 0 : Fail(kErrUnknownHandle);
}

int32_t Win32Transport::GetWifiCloseIP(int32_t* link, char* address) {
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
  if (gone) impl_->Finalize(gone, false);
  return 0;
}

int32_t Win32Transport::TransStatus(int32_t link) {
  auto l = impl_->Find(link);
  if (!l) return -1;
  std::lock_guard<std::mutex> lock(l->m);
  return l->transStatus;
}

int32_t Win32Transport::LinkLevel() { return impl_->linkLevel.load(); }

}  // namespace hxt
