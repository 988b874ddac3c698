// One link's I/O: the send fast path and queue, the resend history, the
// receive buffer and the link's I/O thread.
#include "transport/posix/link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/itransport.h"
#include "transport/posix/fd.h"
#include "transport/transport.h"

namespace hxt {

namespace {
// Header bytes 3 to 11 (command, tag, total) name a message.
bool SameMessage(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
  return x.size() >= 12 && y.size() >= 12 && std::memcmp(x.data() + 3, y.data() + 3, 9) == 0;
}
}  // namespace

bool MatchesAt3(const std::vector<uint8_t>& packet, const uint8_t* key, std::size_t n) {
  return packet.size() >= 3 + n && std::memcmp(packet.data() + 3, key, n) == 0;
}

void Link::UpdateReadEvent() {
  if (!readEvent) return;
  if (Waiting())
    readEvent->Set();
  else
    readEvent->Reset();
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
  UpdateReadEvent();
  fd::Poke(wakeFd);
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
    if (n == 0 || fd::WouldBlock(errno)) return;
    Lose(kErrWriteFailed);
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
    fd::Poke(wakeFd);  // the I/O thread polls for room only while something is queued
  }
  queue.push_back({std::vector<uint8_t>(p, p + n), done});
  return 0;
}

void Link::Remember(const uint8_t* p, std::size_t n) {
  recent.emplace_back(p, p + n);
  recentBytes += n;
  while (recent.size() > kRecentPackets) {
    if (SameMessage(recent.front(), recent.back()) && recentBytes <= kRecentMessageBytes) break;
    recentBytes -= recent.front().size();
    recent.pop_front();
  }
}

const std::vector<uint8_t>* Link::FindResend(const uint8_t* resendKey) const {
  // The exact packet (attempt byte included) first, else the latest with that
  // command, tag, total and sequence, as a terminal may count attempts itself.
  for (std::size_t keyLen : {static_cast<std::size_t>(hx::kResendKeyLen), static_cast<std::size_t>(hx::kResendKeyLen - 1)})
    for (auto it = recent.rbegin(); it != recent.rend(); ++it)
      if (MatchesAt3(*it, resendKey, keyLen)) return &*it;
  return nullptr;
}

void Link::Append(const uint8_t* p, std::size_t n) {
  // Small reads join the last piece, so a trickle of tiny segments cannot pile up pieces.
  if (!rx.empty() && rx.back().size() < 16 * 1024)
    rx.back().insert(rx.back().end(), p, p + n);
  else
    rx.emplace_back(p, p + n);
  rxBytes += n;
  if (rxBytes >= kRecvBufferBytes) rxPaused = true;
}

std::size_t Link::Take(uint8_t* out, std::size_t n) {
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

void Link::ResumeIfRoom() {
  if (rxPaused && rxBytes <= kRecvBufferBytes / 2) {
    rxPaused = false;
    fd::Poke(wakeFd);
  }
}

void Link::DropReceived() {
  rx.clear();
  rxHead = 0;
  rxBytes = 0;
}

bool RunIo(Link& link) {
  std::vector<uint8_t> buf(64 * 1024);
  for (;;) {
    pollfd p[2] = {};
    {
      std::lock_guard<std::mutex> lock(link.m);
      if (link.closing || link.lost) break;
      short events = 0;
      if (!link.rxPaused) events |= POLLIN;
      if (!link.queue.empty()) events |= POLLOUT;
      p[0].fd = (link.hangup && events == 0) ? -1 : link.fd;
      p[0].events = events;
      p[1].fd = link.wakeFd;
      p[1].events = POLLIN;
    }
    if (::poll(p, 2, -1) < 0 && errno != EINTR) {
      std::lock_guard<std::mutex> lock(link.m);
      link.Lose(kErrReadFailed);
      break;
    }
    if (p[1].revents & POLLIN) fd::Drain(p[1].fd);
    std::lock_guard<std::mutex> lock(link.m);
    if (link.closing || link.lost) break;
    const short re = p[0].fd >= 0 ? p[0].revents : 0;
    if ((p[0].events & POLLIN) && (re & (POLLIN | POLLHUP | POLLERR))) {
      const std::size_t room = std::min(buf.size(), kRecvBufferBytes - link.RxAvail());
      const ssize_t n = ::read(link.fd, buf.data(), room);
      if (n > 0) {
        link.Append(buf.data(), static_cast<std::size_t>(n));
        link.UpdateReadEvent();
      } else if (n == 0) {
        link.Lose(kErrLinkLost);
      } else if (!fd::WouldBlock(errno)) {
        link.Lose(kErrReadFailed);
      }
    } else if (re & (POLLHUP | POLLERR | POLLNVAL)) {
      link.hangup = true;  // read what is buffered first; the loss shows once there is room
    }
    // A hang-up may come without POLLOUT: the write attempt then shows the loss.
    if (!link.lost && !link.queue.empty() && (re & (POLLOUT | POLLHUP | POLLERR))) link.Flush();
    if (link.lost) break;
  }
  std::lock_guard<std::mutex> lock(link.m);
  if (!link.lost) return false;
  fd::Close(link.fd);
  if (!link.accepted || link.closing || link.closeReported) return false;
  link.closeReported = true;
  return true;
}

}  // namespace hxt
