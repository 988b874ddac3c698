// One link's overlapped I/O on the completion port.
#include "transport/win32/link.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "transport/transport.h"
#include "transport/win32/comm.h"
#include "transport/win32/io_port.h"
#include "transport/win32/sockets.h"

namespace hxt {

namespace {
// Reads are short: a terminal's packets are small, and 2000 links each hold one buffer.
constexpr std::size_t kReadBytes = 16 * 1024;
}  // namespace

Win32Link::Win32Link(IoPort* port, SOCKET sock, HANDLE com) : port_(port), sock_(sock), com_(com) {
  // Each operation has an event of its own, so a close can wait for that one operation.
  rd_.ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  wr_.ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

Win32Link::~Win32Link() {
  CloseDevice();
  for (Op* op : {&rd_, &wr_})
    if (op->ov.hEvent) CloseHandle(op->ov.hEvent);
}

HANDLE Win32Link::Handle() const { return sock_ != INVALID_SOCKET ? reinterpret_cast<HANDLE>(sock_) : com_; }

void Win32Link::CloseDevice() {
  sockets::Close(sock_);
  if (com_ != INVALID_HANDLE_VALUE) CloseHandle(com_);
  com_ = INVALID_HANDLE_VALUE;
}

bool Win32Link::Start(Link& link) {
  if (!rd_.ov.hEvent || !wr_.ov.hEvent || !port_->Associate(Handle(), static_cast<uintptr_t>(link.handle)))
    return false;
  // Not through StartRead: a link that fails here was never published, so it is not lost, only dropped.
  rd_.buf.resize(kReadBytes);
  return Begin(rd_, false);
}

bool Win32Link::Begin(Op& op, bool write) {
  // No ResetEvent here: the system clears the operation's event as it
  // queues the operation (an extra call per read under wine's server).
  const DWORD n = static_cast<DWORD>(op.buf.size());
  bool ok;
  if (sock_ != INVALID_SOCKET) {
    WSABUF b{n, reinterpret_cast<char*>(op.buf.data())};
    DWORD flags = 0;
    const int r = write ? WSASend(sock_, &b, 1, nullptr, 0, &op.ov, nullptr)
                        : WSARecv(sock_, &b, 1, nullptr, &flags, &op.ov, nullptr);
    ok = r == 0 || WSAGetLastError() == WSA_IO_PENDING;
  } else {
    const BOOL r =
        write ? WriteFile(com_, op.buf.data(), n, nullptr, &op.ov) : ReadFile(com_, op.buf.data(), n, nullptr, &op.ov);
    ok = r || GetLastError() == ERROR_IO_PENDING;
  }
  op.pending = ok;
  return ok;
}

int Win32Link::Result(Op& op, DWORD* n, bool wait, int* error) {
  BOOL ok;
  *error = 0;
  if (sock_ != INVALID_SOCKET) {
    DWORD flags = 0;
    ok = WSAGetOverlappedResult(sock_, &op.ov, n, wait ? TRUE : FALSE, &flags);
    if (!ok) *error = WSAGetLastError();
    if (!ok && *error == WSA_IO_INCOMPLETE) return 0;
  } else {
    ok = GetOverlappedResult(com_, &op.ov, n, wait ? TRUE : FALSE);
    if (!ok) *error = static_cast<int>(GetLastError());
    if (!ok && *error == ERROR_IO_INCOMPLETE) return 0;
  }
  op.pending = false;
  return ok ? 1 : -1;
}

void Win32Link::StartRead(Link& link) {
  if (rd_.pending || rxPaused_ || link.lost || link.closing) return;
  rd_.buf.resize(std::min(kReadBytes, kRecvBufferBytes - rxBytes_));
  if (!Begin(rd_, false)) link.Lose(kErrReadFailed);
}

int32_t Win32Link::WriteNow(Link&, const uint8_t* p, std::size_t n, std::size_t* done) {
  *done = 0;
  if (sock_ == INVALID_SOCKET) return 0;  // a COM port writes only overlapped
  const int w = send(sock_, reinterpret_cast<const char*>(p), static_cast<int>(n), 0);
  if (w >= 0) {
    *done = static_cast<std::size_t>(w);
    return 0;
  }
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : kErrWriteFailed;
}

void Win32Link::Flush(Link& link) {
  if (wr_.pending || link.queue.empty() || link.lost || link.closing) return;
  OutPacket& head = link.queue.front();
  head.started = true;
  // The queue may be cleared while the write runs: it writes from a copy of its own.
  wr_.buf.assign(head.bytes.begin() + static_cast<std::ptrdiff_t>(head.offset), head.bytes.end());
  if (!Begin(wr_, true)) link.Lose(kErrWriteFailed);
}

void Win32Link::Complete(Link& link, OVERLAPPED* ov) {
  Op* op = ov == &rd_.ov ? &rd_ : ov == &wr_.ov ? &wr_ : nullptr;
  if (!op || !op->pending) return;  // finished already, by a close or a loss
  DWORD n = 0;
  int error = 0;
  const int r = Result(*op, &n, false, &error);
  if (r == 0 || link.lost) return;
  try {
    if (op == &rd_)
      ReadDone(link, r, n, error);
    else
      WriteDone(link, r, n);
  } catch (const std::bad_alloc&) {
    link.Lose(kErrReadFailed);  // no room for what arrived
  }
}

void Win32Link::ReadDone(Link& link, int r, DWORD n, int error) {
  if (r < 0) {
    // A reset connection is a loss like a close.
    link.Lose(error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENETRESET ? kErrLinkLost
                                                                                          : kErrReadFailed);
    return;
  }
  if (n > 0) {
    Append(rd_.buf.data(), n);
    link.UpdateReadEvent();
  } else if (sock_ != INVALID_SOCKET) {
    link.Lose(kErrLinkLost);  // orderly close by the peer
    return;
  }  // a COM port's read that timed out with nothing: read again
  StartRead(link);
}

void Win32Link::WriteDone(Link& link, int r, DWORD n) {
  if (r < 0) {
    link.Lose(kErrWriteFailed);
    return;
  }
  if (link.queue.empty()) return;
  OutPacket& head = link.queue.front();
  head.offset += n;
  if (head.offset >= head.bytes.size()) link.queue.pop_front();
  Flush(link);
}

void Win32Link::Append(const uint8_t* p, std::size_t n) {
  // Small reads join the last piece, so a trickle of tiny segments cannot pile up pieces.
  if (!rx_.empty() && rx_.back().size() < 16 * 1024)
    rx_.back().insert(rx_.back().end(), p, p + n);
  else
    rx_.emplace_back(p, p + n);
  rxBytes_ += n;
  if (rxBytes_ >= kRecvBufferBytes) rxPaused_ = true;
}

std::size_t Win32Link::Take(Link&, uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n && !rx_.empty()) {
    const std::vector<uint8_t>& piece = rx_.front();
    const std::size_t k = std::min(n - done, piece.size() - rxHead_);
    std::memcpy(out + done, piece.data() + rxHead_, k);
    done += k;
    rxHead_ += k;
    if (rxHead_ == piece.size()) {
      rx_.pop_front();
      rxHead_ = 0;
    }
  }
  rxBytes_ -= done;
  return done;
}

void Win32Link::Drop(Link&) {
  rx_.clear();
  rxHead_ = 0;
  rxBytes_ = 0;
}

void Win32Link::AfterTake(Link& link) {
  if (rxPaused_ && rxBytes_ <= kRecvBufferBytes / 2) {
    rxPaused_ = false;
    StartRead(link);
  }
}

int32_t Win32Link::SetParams(int32_t baud, int32_t dataBits, int32_t parity, int32_t stopBits, int32_t flow) {
  return comm::ApplyParams(com_, baud, dataBits, parity, stopBits, flow);
}

void Win32Link::Lost(Link&) {
  // What is outstanding ends; its completions find the link lost.
  for (Op* op : {&rd_, &wr_})
    if (op->pending) CancelIoEx(Handle(), &op->ov);
}

void Win32Link::Finish(Link& link) {
  for (Op* op : {&rd_, &wr_}) {
    if (!op->pending) continue;
    CancelIoEx(Handle(), &op->ov);
    DWORD n = 0;
    int error = 0;
    Result(*op, &n, true, &error);
  }
  CloseDevice();
  Drop(link);
}

}  // namespace hxt
