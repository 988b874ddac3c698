// One link's I/O: the send fast path and queue, the resend history, direct
// reads on the reader's thread and the end of the link.
#include "transport/posix/link.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/itransport.h"
#include "transport/posix/event_loop.h"
#include "transport/posix/fd.h"
#include "transport/posix/listener.h"
#include "transport/transport.h"

namespace hxt {

uint32_t Link::LoopEvents() const {
  // A tty's end shows as EPOLLHUP, which is always reported.
  uint32_t events = socket ? static_cast<uint32_t>(EPOLLRDHUP) : 0u;
  if (!queue.empty()) events |= EPOLLOUT;
  return events;
}

void Link::UpdateReadEvent() {
  if (!readEvent) return;
  if (Waiting())
    readEvent->Set();
  else
    readEvent->Reset();  // bound, it still counts as set while the descriptor has bytes
}

void Link::BindReadEvent(hx::Event* ev) {
  if (readEvent && readEvent != ev) readEvent->BindDescriptor(-1, false);
  readEvent = ev;
  if (!ev) return;
  // A tty cannot be woken by shutting it down, so its waiters get a wake descriptor.
  ev->BindDescriptor(lost || closing ? -1 : fd, !socket);
  if (Waiting()) ev->Set();
}

ssize_t Link::WriteSome(const uint8_t* p, std::size_t n) {
  return socket ? ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd, p, n);
}

void Link::Lose(int32_t cause) {
  if (lost) return;
  lost = true;
  lossCause = cause;
  errCode = kErrLinkLost;
  errCommand = kLinkErrorCommand;
  errTaken = false;
  queue.clear();
  if (watched) {
    loop->Forget(fd);
    watched = false;
  }
  // The descriptor stays open until the link is finished; its readiness no longer counts.
  if (readEvent) readEvent->BindDescriptor(-1, false);
  UpdateReadEvent();
  if (accepted && !closing && !closeReported && reports) {
    closeReported = true;
    reports->ReportClose(handle, address);
  }
}

void Link::Flush() {
  while (!queue.empty() && !lost) {
    OutPacket& head = queue.front();
    const ssize_t n = WriteSome(head.bytes.data() + head.offset, head.bytes.size() - head.offset);
    if (n > 0) {
      head.offset += static_cast<std::size_t>(n);
      if (head.offset == head.bytes.size()) queue.pop_front();
      continue;
    }
    if (n == 0 || fd::WouldBlock(errno)) break;
    Lose(kErrWriteFailed);
  }
  if (!lost && watched && watchOut != !queue.empty()) {
    watchOut = !queue.empty();
    loop->Change(fd, static_cast<uint64_t>(handle), LoopEvents());
  }
}

int32_t Link::Send(const uint8_t* p, std::size_t n) {
  if (closing) return kErrUnknownHandle;
  if (lost) return kErrLinkLost;
  if (queue.size() >= kSendBufferPackets) return kErrBufferFull;
  std::size_t done = 0;
  if (queue.empty()) {
    const ssize_t w = WriteSome(p, n);
    if (w == static_cast<ssize_t>(n)) return 0;
    if (w < 0 && !fd::WouldBlock(errno)) {
      Lose(kErrWriteFailed);
      return kErrWriteFailed;
    }
    done = w > 0 ? static_cast<std::size_t>(w) : 0;
  }
  queue.push_back({std::vector<uint8_t>(p, p + n), done});
  if (watched && !watchOut) {
    watchOut = true;  // the loop writes the rest when there is room
    loop->Change(fd, static_cast<uint64_t>(handle), LoopEvents());
  }
  return 0;
}

std::size_t Link::Read(uint8_t* out, std::size_t n) {
  n = std::min(n, kRecvBufferBytes);  // one call hands out at most the buffer bound
  std::size_t done = std::min(n, RxAvail());
  if (done > 0) {
    std::memcpy(out, rx.data() + rxHead, done);
    rxHead += done;
    if (rxHead == rx.size()) {
      rx.clear();
      rx.shrink_to_fit();
      rxHead = 0;
    }
  }
  if (done < n && !lost && !closing && fd >= 0) {
    const ssize_t r = socket ? ::recv(fd, out + done, n - done, MSG_DONTWAIT) : ::read(fd, out + done, n - done);
    if (r > 0)
      done += static_cast<std::size_t>(r);
    else if (r == 0)
      Lose(kErrLinkLost);
    else if (!fd::WouldBlock(errno))
      Lose(kErrReadFailed);
  }
  return done;
}

void Link::Hangup(std::vector<uint8_t>& scratch) {
  if (lost || closing) return;
  if (scratch.empty()) scratch.resize(std::size_t{64} * 1024);
  while (RxAvail() < kRecvBufferBytes) {
    const std::size_t room = std::min(scratch.size(), kRecvBufferBytes - RxAvail());
    const ssize_t r = socket ? ::recv(fd, scratch.data(), room, MSG_DONTWAIT) : ::read(fd, scratch.data(), room);
    if (r > 0) {
      rx.insert(rx.end(), scratch.data(), scratch.data() + r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // The end (0), a failure, or nothing left although the end was reported.
    Lose(r == 0 || errno == EAGAIN || errno == EWOULDBLOCK ? kErrLinkLost : kErrReadFailed);
    return;
  }
  // The bound is reached before the end: the reader meets the end after these bytes.
  if (watched) {
    loop->Forget(fd);
    watched = false;
  }
  UpdateReadEvent();
}

void Link::DropReceived() {
  rx.clear();
  rx.shrink_to_fit();
  rxHead = 0;
  if (lost || closing || fd < 0) return;
  uint8_t sink[4096];
  for (std::size_t dropped = 0; dropped < kRecvBufferBytes;) {
    const ssize_t r = socket ? ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) : ::read(fd, sink, sizeof sink);
    if (r > 0) {
      dropped += static_cast<std::size_t>(r);
      continue;
    }
    if (r == 0)
      Lose(kErrLinkLost);
    else if (!fd::WouldBlock(errno))
      Lose(kErrReadFailed);
    return;
  }
}

void Link::Finish() {
  closing = true;
  if (watched) {
    loop->Forget(fd);
    watched = false;
  }
  if (readEvent) readEvent->BindDescriptor(-1, false);
  readEvent = nullptr;
  // A reader polling the socket wakes at once; it then finds the event unbound.
  if (socket && fd >= 0) ::shutdown(fd, SHUT_RDWR);
  fd::Close(fd);
  queue.clear();
  rx.clear();
  rx.shrink_to_fit();
  rxHead = 0;
}

}  // namespace hxt
