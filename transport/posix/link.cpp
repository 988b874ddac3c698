// One link's descriptor I/O: the send fast path, direct reads on the
// reader's thread and the end of the link.
#include "transport/posix/link.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "transport/posix/event_loop.h"
#include "transport/posix/fd.h"
#include "transport/posix/tty.h"
#include "transport/transport.h"

namespace hxt {

PosixLink::~PosixLink() {
  Unwatch();
  fd::Close(fd_);
}

uint32_t PosixLink::LoopEvents(const Link& link) const {
  // A tty's end shows as EPOLLHUP, which is always reported.
  uint32_t events = socket_ ? static_cast<uint32_t>(EPOLLRDHUP) : 0u;
  if (!link.queue.empty()) events |= EPOLLOUT;
  return events;
}

void PosixLink::Unwatch() {
  if (!watched_) return;
  loop_->Forget(fd_);
  watched_ = false;
}

bool PosixLink::Start(Link& link) {
  watched_ = loop_->Watch(fd_, static_cast<uint64_t>(link.handle), LoopEvents(link));
  return watched_;
}

ssize_t PosixLink::WriteSome(const uint8_t* p, std::size_t n) {
  return socket_ ? ::send(fd_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd_, p, n);
}

ssize_t PosixLink::ReadSome(uint8_t* p, std::size_t n) {
  return socket_ ? ::recv(fd_, p, n, MSG_DONTWAIT) : ::read(fd_, p, n);
}

int32_t PosixLink::WriteNow(Link&, const uint8_t* p, std::size_t n, std::size_t* done) {
  const ssize_t w = WriteSome(p, n);
  if (w < 0 && !fd::WouldBlock(errno)) return kErrWriteFailed;
  *done = w > 0 ? static_cast<std::size_t>(w) : 0;
  return 0;
}

void PosixLink::Flush(Link& link) {
  while (!link.queue.empty() && !link.lost) {
    OutPacket& head = link.queue.front();
    const ssize_t n = WriteSome(head.bytes.data() + head.offset, head.bytes.size() - head.offset);
    if (n > 0) {
      head.started = true;
      head.offset += static_cast<std::size_t>(n);
      if (head.offset == head.bytes.size()) link.queue.pop_front();
      continue;
    }
    if (n == 0 || fd::WouldBlock(errno)) break;
    link.Lose(kErrWriteFailed);
  }
  if (!link.lost && watched_ && watchOut_ != !link.queue.empty()) {
    watchOut_ = !link.queue.empty();  // the loop writes the rest when there is room
    loop_->Change(fd_, static_cast<uint64_t>(link.handle), LoopEvents(link));
  }
}

std::size_t PosixLink::Take(Link& link, uint8_t* out, std::size_t n) {
  std::size_t done = std::min(n, Kept());
  if (done > 0) {
    std::memcpy(out, rx_.data() + rxHead_, done);
    rxHead_ += done;
    if (rxHead_ == rx_.size()) {
      rx_.clear();
      rx_.shrink_to_fit();
      rxHead_ = 0;
    }
  }
  if (done < n && !link.lost && !link.closing && fd_ >= 0) {
    const ssize_t r = ReadSome(out + done, n - done);
    if (r > 0)
      done += static_cast<std::size_t>(r);
    else if (r == 0)
      link.Lose(kErrLinkLost);
    else if (!fd::WouldBlock(errno))
      link.Lose(kErrReadFailed);
  }
  return done;
}

void PosixLink::Serve(Link& link, uint32_t events, std::vector<uint8_t>& scratch) {
  if (link.closing || link.lost || !watched_) return;
  if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
    Hangup(link, scratch);
    return;
  }
  if (events & EPOLLOUT) Flush(link);
}

void PosixLink::Hangup(Link& link, std::vector<uint8_t>& scratch) {
  if (scratch.empty()) scratch.resize(std::size_t{64} * 1024);
  while (Kept() < kRecvBufferBytes) {
    const std::size_t room = std::min(scratch.size(), kRecvBufferBytes - Kept());
    const ssize_t r = ReadSome(scratch.data(), room);
    if (r > 0) {
      rx_.insert(rx_.end(), scratch.data(), scratch.data() + r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // The end (0), a failure, or nothing left although the end was reported.
    link.Lose(r == 0 || errno == EAGAIN || errno == EWOULDBLOCK ? kErrLinkLost : kErrReadFailed);
    return;
  }
  // The bound is reached before the end: the reader meets the end after these bytes.
  Unwatch();
  link.UpdateReadEvent();
}

void PosixLink::Drop(Link& link) {
  rx_.clear();
  rx_.shrink_to_fit();
  rxHead_ = 0;
  if (link.lost || link.closing || fd_ < 0) return;
  uint8_t sink[4096];
  for (std::size_t dropped = 0; dropped < kRecvBufferBytes;) {
    const ssize_t r = ReadSome(sink, sizeof sink);
    if (r > 0) {
      dropped += static_cast<std::size_t>(r);
      continue;
    }
    if (r == 0)
      link.Lose(kErrLinkLost);
    else if (!fd::WouldBlock(errno))
      link.Lose(kErrReadFailed);
    return;
  }
}

void PosixLink::BindReadEvent(Link& link, hx::Event* ev) {
  if (link.readEvent && link.readEvent != ev) link.readEvent->BindDescriptor(-1, false);
  // A tty cannot be woken by shutting it down, so its waiters get a wake descriptor.
  if (ev) ev->BindDescriptor(link.lost || link.closing ? -1 : fd_, !socket_);
}

int32_t PosixLink::SetParams(int32_t baud, int32_t dataBits, int32_t parity, int32_t stopBits, int32_t flow) {
  return tty::ApplyParams(fd_, baud, dataBits, parity, stopBits, flow);
}

void PosixLink::Lost(Link& link) {
  Unwatch();
  // The descriptor stays open until the link is finished; its readiness no longer counts.
  if (link.readEvent) link.readEvent->BindDescriptor(-1, false);
}

void PosixLink::Finish(Link& link) {
  Unwatch();
  if (link.readEvent) link.readEvent->BindDescriptor(-1, false);
  // A reader polling the socket wakes at once; it then finds the event unbound.
  if (socket_ && fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  fd::Close(fd_);
  rx_.clear();
  rx_.shrink_to_fit();
  rxHead_ = 0;
}

}  // namespace hxt
